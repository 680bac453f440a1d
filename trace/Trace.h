// Indented diagnostic trace lines with a module tag, for developers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace trace {

// Level word of debugOut: only the enter and leave bits change the output.
inline constexpr uint32_t levelInfo = 1u << 24;
inline constexpr uint32_t levelError = 1u << 27;
inline constexpr uint32_t levelLeave = 1u << 29;
inline constexpr uint32_t levelEnter = 1u << 30;
inline constexpr uint32_t levelEntry = levelInfo | levelEnter;
inline constexpr uint32_t levelExit = levelInfo | levelLeave;

// Bits of the trace mask that callers test before optional lines.
inline constexpr uint32_t maskStateLines = 1u << 0;
inline constexpr uint32_t maskErrorLines = 1u << 5;

// A finished line, prefix and CR LF included, holds at most this many characters.
inline constexpr size_t maxLineLength = 255;

using OutputFunction = void (*)(const char* line);

void debugOut(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "! text (0xcode - system message)" as an error line.
void debugSystemError(const char* text, int code);

// One line per 16 bytes, each handed to the output function on its own.
void hexDump(std::span<const uint8_t> bytes);

// Sets the tag, writes the banner and sets the mask. moduleAddress is any address inside the
// module whose file and folder the banner and the crash-handler lookup use.
void initialise(const char* tag, const char* buildDate, const char* buildTime,
                const void* moduleAddress);
// Releases what initialise loaded and closes the default output file.
void shutdown();

// A non-null function receives every following line and is returned; null restores the
// default sink and returns null.
OutputFunction captureOutput(OutputFunction fn);

uint32_t mask();
inline bool maskHas(uint32_t bits) {
    return (mask() & bits) != 0;
}

// The depth of indentation, for tests.
int depth();

// Milliseconds of CLOCK_MONOTONIC, the trace's tick count.
unsigned long tickCount();

} // namespace trace
