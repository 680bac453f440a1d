// Timing the user-interface thread's event loop: the gaps between the ticks of a 1-ms timer
// give the stalls, and every event the loop delivers is timed, so the longest one is named.
// Each gap and event carries where the program was (a page, a tab) when it began and ended.
// Only what follows the first painted window counts; on a shared machine a gap also holds the
// time the thread stood ready but had no core, which is taken from the kernel's own count and
// shown apart, so that the program's own share is what is judged.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMetaEnum>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace stall_timing {

using Clock = std::chrono::steady_clock;

// One frame at 60 Hz.
constexpr double frameMs = 1000.0 / 60.0;

inline double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline std::string span(const std::string& from, const std::string& to) {
    return from == to ? from : from + " -> " + to;
}

// What is sent from inside an event counts as part of it.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    struct Event {
        double ms = 0;
        std::string what;
    };
    std::function<std::string()> where = [] {
        return std::string("nowhere");
    };
    bool recording = false;
    // Set once a window has been painted for the first time; cleared for a new run.
    bool windowShown = false;
    Event slowest;
    // Since the monitor's last tick: the time inside events, and the longest of them.
    double busyMs = 0;
    Event slowestInGap;

    bool notify(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::Paint && receiver->isWidgetType() &&
            static_cast<QWidget*>(receiver)->isWindow())
            windowPainted_ = true;
        if (depth_ > 0 || !recording)
            return QApplication::notify(receiver, event);
        ++depth_;
        const std::string before = where();
        // Read before delivery: a deferred delete takes the receiver with it.
        QString receiverName = QString::fromLatin1(receiver->metaObject()->className());
        if (auto* button = qobject_cast<QAbstractButton*>(receiver))
            receiverName += " '" + button->text() + "'";
        else if (!receiver->objectName().isEmpty())
            receiverName += " '" + receiver->objectName() + "'";
        const QEvent::Type type = event->type();
        const auto t0 = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        const double took = ms(Clock::now() - t0);
        --depth_;
        if (!windowShown) {
            // The first paint is still part of building the window.
            windowShown = windowPainted_;
            return handled;
        }
        busyMs += took;
        if (took > slowestInGap.ms || took > slowest.ms) {
            const char* typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
            const Event e{took, receiverName.toStdString() + " " + (typeName ? typeName : "?") +
                                    " on " + span(before, where())};
            if (took > slowestInGap.ms)
                slowestInGap = e;
            if (took > slowest.ms)
                slowest = e;
        }
        return handled;
    }

private:
    int depth_ = 0;
    bool windowPainted_ = false;

public:
    void newRun() {
        slowest = {};
        windowShown = false;
        windowPainted_ = false;
    }
};

// How long this thread has stood ready to run without a core, from the kernel's scheduler
// statistics (the second figure of /proc/thread-self/schedstat); zero where it cannot be read.
class CoreWait {
public:
    CoreWait() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~CoreWait() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CoreWait(const CoreWait&) = delete;
    CoreWait& operator=(const CoreWait&) = delete;

    double ms() const {
        char text[96];
        const ssize_t n = fd_ < 0 ? -1 : ::pread(fd_, text, sizeof text - 1, 0);
        if (n <= 0)
            return 0;
        text[n] = 0;
        char* end = nullptr;
        std::strtoull(text, &end, 10);
        return static_cast<double>(std::strtoull(end, nullptr, 10)) / 1e6;
    }

private:
    int fd_;
};

// One step of a run driven as a user would: once ready() holds, act().
struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

struct Gap {
    double ms;
    std::string where;
    // Of ms, the time the thread was ready but waited for a core.
    double coreWaitMs = 0;
    // Of ms, the time inside events, and the longest event.
    double busyMs = 0;
    TimedApplication::Event slowest;
    double ownMs() const { return ms - coreWaitMs; }
};

// The gaps once a window has been shown; those before are kept apart.
class StallMonitor {
public:
    StallMonitor(std::function<std::string()> where, TimedApplication& app)
        : where_(std::move(where)), app_(app) {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(1);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double waited = coreWait_.ms();
            std::string here = where_();
            (app_.windowShown && shownBefore_ ? gaps_ : beforeShown_)
                .push_back({ms(now - last_), span(lastWhere_, here), waited - lastWait_,
                            app_.busyMs, app_.slowestInGap});
            app_.busyMs = 0;
            app_.slowestInGap = {};
            shownBefore_ = app_.windowShown;
            last_ = now;
            lastWait_ = waited;
            lastWhere_ = std::move(here);
        });
    }
    void start() {
        last_ = Clock::now();
        lastWait_ = coreWait_.ms();
        lastWhere_ = where_();
        app_.busyMs = 0;
        app_.slowestInGap = {};
        tick_.start();
    }
    void stop() { tick_.stop(); }
    const std::vector<Gap>& gaps() const { return gaps_; }
    const std::vector<Gap>& beforeShown() const { return beforeShown_; }

private:
    std::function<std::string()> where_;
    TimedApplication& app_;
    CoreWait coreWait_;
    QTimer tick_;
    Clock::time_point last_;
    double lastWait_ = 0;
    bool shownBefore_ = false;
    std::string lastWhere_;
    std::vector<Gap> gaps_;
    std::vector<Gap> beforeShown_;
};

// The longest stall, the 99th percentile and the median against the goal, the longest again
// without the time spent waiting for a core, then both of each place in the order the run met
// them. True when the program's own share of every stall met the goal.
inline bool printStalls(const std::vector<Gap>& gaps, double goalMs = frameMs) {
    if (gaps.empty()) {
        std::printf("  no loop ticks\n");
        return false;
    }
    std::vector<double> sorted;
    for (const Gap& g : gaps)
        sorted.push_back(g.ms);
    std::sort(sorted.begin(), sorted.end());
    const auto longest = std::max_element(gaps.begin(), gaps.end(),
                                          [](const Gap& a, const Gap& b) { return a.ms < b.ms; });
    const auto longestOwn = std::max_element(
        gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.ownMs() < b.ownMs(); });
    const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    const bool met = longestOwn->ownMs() < goalMs;
    std::printf("  loop stalls over %zu ticks of 1 ms: longest %.1f ms (%s, %.1f ms of it waiting "
                "for a core), 99th percentile %.1f ms, median %.1f ms; goal under %.1f ms: %s\n",
                sorted.size(), longest->ms, longest->where.c_str(), longest->coreWaitMs, p99,
                sorted[sorted.size() / 2], goalMs, longest->ms < goalMs ? "met" : "missed");
    std::printf("  without waiting for a core: longest %.1f ms (%s); goal under %.1f ms: %s\n",
                longestOwn->ownMs(), longestOwn->where.c_str(), goalMs, met ? "met" : "missed");
    struct Place {
        std::string where;
        double longest;
        double longestOwn;
    };
    std::vector<Place> perPlace;
    for (const Gap& g : gaps) {
        auto at = std::find_if(perPlace.begin(), perPlace.end(),
                               [&](const Place& p) { return p.where == g.where; });
        if (at == perPlace.end())
            perPlace.push_back({g.where, g.ms, g.ownMs()});
        else {
            at->longest = std::max(at->longest, g.ms);
            at->longestOwn = std::max(at->longestOwn, g.ownMs());
        }
    }
    for (const Place& p : perPlace)
        std::printf("    %-30s longest %5.1f ms, without waiting for a core %5.1f ms%s\n",
                    p.where.c_str(), p.longest, p.longestOwn,
                    p.longestOwn < goalMs ? "" : "  over the goal");
    // What filled the stalls over the goal: events, or time outside them.
    std::vector<const Gap*> over;
    for (const Gap& g : gaps)
        if (g.ownMs() >= goalMs)
            over.push_back(&g);
    std::sort(over.begin(), over.end(),
              [](const Gap* a, const Gap* b) { return a->ownMs() > b->ownMs(); });
    for (size_t i = 0; i < over.size() && i < 5; ++i)
        std::printf("    over the goal: %.1f ms on %s, %.1f ms in events, the longest %.1f ms: "
                    "%s\n",
                    over[i]->ownMs(), over[i]->where.c_str(), over[i]->busyMs, over[i]->slowest.ms,
                    over[i]->slowest.what.c_str());
    return met;
}

// Building and first painting the first window, which the goal leaves out.
inline void printBeforeShown(const std::vector<Gap>& gaps) {
    double longest = 0;
    double own = 0;
    for (const Gap& g : gaps) {
        longest = std::max(longest, g.ms);
        own = std::max(own, g.ownMs());
    }
    std::printf("  before the first window was painted (not judged): longest %.1f ms, without "
                "waiting for a core %.1f ms\n",
                longest, own);
}

} // namespace stall_timing
