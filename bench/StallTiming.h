// Timing the user-interface thread's event loop: the gaps between the ticks of a 1-ms timer
// give the stalls, and every event the loop delivers is timed, so the longest one is named.
// Each gap and event carries where the program was (a page, a tab) when it began and ended.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMetaEnum>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace stall_timing {

using Clock = std::chrono::steady_clock;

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
    Event slowest;

    bool notify(QObject* receiver, QEvent* event) override {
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
        if (took > slowest.ms) {
            const char* typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
            slowest = {took, receiverName.toStdString() + " " + (typeName ? typeName : "?") +
                                 " on " + span(before, where())};
        }
        return handled;
    }

private:
    int depth_ = 0;
};

// One step of a run driven as a user would: once ready() holds, act().
struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

struct Gap {
    double ms;
    std::string where;
};

class StallMonitor {
public:
    explicit StallMonitor(std::function<std::string()> where) : where_(std::move(where)) {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(1);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            std::string here = where_();
            gaps_.push_back({ms(now - last_), span(lastWhere_, here)});
            last_ = now;
            lastWhere_ = std::move(here);
        });
    }
    void start() {
        last_ = Clock::now();
        lastWhere_ = where_();
        tick_.start();
    }
    void stop() { tick_.stop(); }
    const std::vector<Gap>& gaps() const { return gaps_; }

private:
    std::function<std::string()> where_;
    QTimer tick_;
    Clock::time_point last_;
    std::string lastWhere_;
    std::vector<Gap> gaps_;
};

// The longest stall, the 99th percentile and the median against the goal, then the longest
// stall of each place in the order the run met them. True when the goal was met.
inline bool printStalls(const std::vector<Gap>& gaps, double goalMs) {
    if (gaps.empty())
        return false;
    std::vector<double> sorted;
    for (const Gap& g : gaps)
        sorted.push_back(g.ms);
    std::sort(sorted.begin(), sorted.end());
    const auto longest = std::max_element(gaps.begin(), gaps.end(),
                                          [](const Gap& a, const Gap& b) { return a.ms < b.ms; });
    const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    const bool met = longest->ms < goalMs;
    std::printf("  loop stalls over %zu ticks of 1 ms: longest %.1f ms (%s), 99th percentile "
                "%.1f ms, median %.1f ms; goal under %.0f ms: %s\n",
                sorted.size(), longest->ms, longest->where.c_str(), p99, sorted[sorted.size() / 2],
                goalMs, met ? "met" : "missed");
    std::vector<std::pair<std::string, double>> perPlace;
    for (const Gap& g : gaps) {
        auto at = std::find_if(perPlace.begin(), perPlace.end(),
                               [&](const auto& e) { return e.first == g.where; });
        if (at == perPlace.end())
            perPlace.emplace_back(g.where, g.ms);
        else
            at->second = std::max(at->second, g.ms);
    }
    for (const auto& [where, longestThere] : perPlace)
        std::printf("    %-30s longest %.1f ms\n", where.c_str(), longestThere);
    return met;
}

} // namespace stall_timing
