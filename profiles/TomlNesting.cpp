/*
 * Measures nesting in one pass over the text with a small state machine that keeps its own stack
 * on the heap, so deep input costs no recursion. run() looks at the next character and, depending
 * on at_, hands it to key(), value() or afterValue(), which move i_ on and set the next state.
 * Depth starts from the last header, grows with the parts of a key, and is carried into inline
 * tables and arrays by frames_. Broken TOML is not reported, only stepped over.
 */
#include "profiles/TomlNesting.h"

#include <vector>

namespace profiles {

namespace {

class NestingScan {
public:
    NestingScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

    std::optional<std::size_t> run() {
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                ++line_;
                ++i_;
                // Outside brackets a line end finishes the entry, even a broken one such as "a =".
                // Inside an array the state is kept, because its values may go on over several
                // lines.
                if (frames_.empty())
                    at_ = At::key;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '#') {
                skipComment();
            } else if (at_ == At::key) {
                if (key())
                    return line_;
            } else if (at_ == At::value) {
                if (value())
                    return line_;
            } else {
                afterValue();
            }
        }
        return std::nullopt;
    }

private:
    enum class At { key, value, afterValue };
    struct Frame {
        bool array;
        std::size_t depth; // of the inline table or array itself
    };

    bool tooDeep(std::size_t depth) const { return depth > limit_; }
    // The level a new key builds on: the innermost open bracket, or else the last header.
    std::size_t depthHere() const { return frames_.empty() ? header_ : frames_.back().depth; }

    void skipComment() {
        while (i_ < text_.size() && text_[i_] != '\n')
            ++i_;
    }

    // A quoted string or key, the three-quote forms included; newlines inside are counted.
    void skipString() {
        const char quote = text_[i_];
        const std::string_view three =
            quote == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
        const bool multiLine = text_.substr(i_, 3) == three;
        i_ += multiLine ? 3 : 1;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            // Stepping over the escaped character keeps \" from ending the string. Literal strings
            // in single quotes have no escapes.
            if (c == '\\' && quote == '"') {
                if (i_ + 1 < text_.size() && text_[i_ + 1] == '\n')
                    ++line_;
                i_ += 2;
                continue;
            }
            if (c == '\n') {
                // The newline is left for run(), which counts it and returns to reading keys.
                if (!multiLine)
                    return; // an unclosed string: the parser says so
                ++line_;
            }
            if (multiLine ? text_.substr(i_, 3) == three : c == quote) {
                i_ += multiLine ? 3 : 1;
                // A closing run may hold up to two more quotes of the text itself.
                while (multiLine && i_ < text_.size() && text_[i_] == quote)
                    ++i_;
                return;
            }
            ++i_;
        }
    }

    // The dot-separated parts of a key or header, up to `end` (not consumed).
    std::size_t keyParts(char end) {
        // One more than the dots: a.b.c has three parts. Dots inside quotes do not count, so
        // "a.b".c has two.
        std::size_t parts = 1;
        while (i_ < text_.size() && text_[i_] != end && text_[i_] != '\n') {
            const char c = text_[i_];
            if (c == '"' || c == '\'') {
                skipString();
            } else {
                if (c == '.')
                    ++parts;
                ++i_;
            }
            // Once the parts alone pass the limit the answer is settled, and the rest of the key
            // need not be read.
            if (tooDeep(parts))
                return parts;
        }
        return parts;
    }

    bool key() {
        const char c = text_[i_];
        if (frames_.empty() && c == '[') {
            ++i_;
            // [[x]] counts one level, like [x]. The closing brackets are passed over by
            // afterValue().
            if (i_ < text_.size() && text_[i_] == '[')
                ++i_;
            // Replaces the old value instead of adding to it, since a header is named from the
            // root.
            header_ = keyParts(']');
            at_ = At::afterValue;
            return tooDeep(header_);
        }
        // An empty inline table, or one with a comma before its closing brace.
        if (c == '}' && !frames_.empty()) {
            closeFrame();
            return false;
        }
        // Under [a.b], the key c.d gives 2 + 2 = 4.
        valueDepth_ = depthHere() + keyParts('=');
        if (i_ < text_.size() && text_[i_] == '=')
            ++i_;
        at_ = At::value;
        return tooDeep(valueDepth_);
    }

    bool value() {
        const char c = text_[i_];
        if (c == '{' || c == '[') {
            ++i_;
            const bool array = c == '[';
            // With c.d at 4, an array's frame holds 4 and its elements stand at 5. An inline
            // table's frame holds 4 too, but the fifth level is added by its keys, not by the
            // brace.
            frames_.push_back({array, valueDepth_});
            if (array) {
                valueDepth_ = valueDepth_ + 1;
                return tooDeep(valueDepth_);
            }
            at_ = At::key;
            return false;
        }
        if (c == ']' || c == '}') {
            closeFrame();
            return false;
        }
        if (c == '"' || c == '\'') {
            skipString();
        } else {
            // May stop at once, as on the comma in "[,"; afterValue() then consumes that
            // character, so the scan still moves on.
            while (i_ < text_.size() && !endsScalar(text_[i_]))
                ++i_;
        }
        at_ = At::afterValue;
        return false;
    }

    // Characters other than a comma or closing bracket are dropped, such as the time in a date
    // written with a space, where the space ended the scalar.
    void afterValue() {
        const char c = text_[i_++];
        if (frames_.empty())
            return;
        if (c == ',') {
            if (frames_.back().array) {
                // A nested array has raised valueDepth_: in a = [[1], 2] it is 3 inside the inner
                // one and must be 2 again for the second element.
                valueDepth_ = frames_.back().depth + 1;
                at_ = At::value;
            } else {
                at_ = At::key;
            }
        } else if (c == ']' || c == '}') {
            // closeFrame() steps over the bracket itself, so the step already taken is undone
            // first.
            --i_;
            closeFrame();
        }
    }

    void closeFrame() {
        ++i_;
        if (!frames_.empty())
            frames_.pop_back();
        // The closed table or array was itself a value, so a comma or another closing bracket may
        // follow.
        at_ = At::afterValue;
    }

    static bool endsScalar(char c) {
        return c == ',' || c == ']' || c == '}' || c == '\n' || c == '#' || c == ' ' || c == '\t' ||
               c == '\r';
    }

    std::string_view text_;
    std::size_t limit_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    At at_ = At::key;
    std::size_t header_ = 0;
    std::size_t valueDepth_ = 0;
    std::vector<Frame> frames_;
};

} // namespace

std::optional<std::size_t> lineNestedDeeperThan(std::string_view toml, std::size_t limit) {
    return NestingScan(toml, limit).run();
}

} // namespace profiles
