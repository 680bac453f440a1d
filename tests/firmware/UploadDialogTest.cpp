// The firmware upload dialog against the simulator's loader through the real libserwire.so:
// what it shows while it waits, transfers, waits for the module's restart and is done, how each
// failure is told, that the user cannot break off a running upload and is told why, and that it
// goes without leaving anything behind.
#include "app/Resources.h"
#include "controls/ColourLabel.h"
#include "controls/PercentBar.h"
#include "engine/ModuleEngine.h"
#include "support/BuildPaths.h"
#include "support/TextFit.h"
#include "support/UploadDialogOnSim.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace firmware::test {
namespace {

using wizard_tests::WizardOnSim;
constexpr int waitMs = WizardOnSim::waitMs;

// Expected texts are looked up by number rather than written out, so the same checks serve English
// and German.
QString text(int id) {
    return app::loadString(id);
}

// A widget without an accessible interface gives an empty string, just like one without a value.
// The later checks for "68.7 %" and "100.0 %" show that the bar does have one.
QString accessibleValue(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Value) : QString();
}

// Where the dialog's widgets are, and what they show, checked in each state by one hand.
class Views {
public:
    // Counts frames from here on. The connection hangs on context_, which is declared last and so
    // destroyed first: it is cut before the frames vector that the lambda writes to goes away.
    Views(FirmwareUploadDialog& d, const char* language) : d_(d), language_(language) {
        QObject::connect(d.animation(), &FrameAnimation::frameShown, &context_,
                         [this](int index) { frames.push_back(index); });
    }
    // The texts fit and do not run into each other; a picture goes into the build tree.
    void inspect(const char* state) {
        for (const std::string& f : testing_support::textFaults(d_))
            ADD_FAILURE() << language_.toStdString() << " " << state << ": " << f;
        const QRect label = d_.statusLabel()->geometry();
        // Only the label's siblings are compared, since geometry is relative to the parent and
        // theirs is the same one.
        for (QWidget* w :
             d_.statusLabel()->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Widgets hidden on purpose may share the label's place. Visibility is asked relative
            // to the dialog, so it does not depend on the dialog itself being on screen.
            if (w == d_.statusLabel() || !w->isVisibleTo(&d_))
                continue;
            EXPECT_FALSE(w->geometry().intersects(label))
                << language_.toStdString() << " " << state << ": the status text runs into "
                << w->objectName().toStdString();
        }
        const QString folder =
            QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
        ASSERT_TRUE(QDir().mkpath(folder));
        // Gives for example upload-de-waiting.png; a later run overwrites the picture of an
        // earlier one.
        const QString file =
            QStringLiteral("%1/upload-%2-%3.png").arg(folder, language_, QString(state));
        EXPECT_TRUE(d_.grab().save(file)) << file.toStdString();
    }
    // All three must hold: the timer runs, at 120 ms a frame, and the picture is not hidden.
    bool animating() const {
        return d_.animation()->isRunning() && d_.animation()->interval() == 120 &&
               d_.animation()->isVisibleTo(&d_);
    }
    // The animation shows its twelve frames in order and starts again at the first.
    bool cycled() {
        // Fourteen frames are the twelve and two more, enough to see the step from index 11 back
        // to 0 and on to 1.
        return QTest::qWaitFor([&] { return frames.size() >= 14; }, waitMs);
    }
    std::vector<int> frames;

private:
    FirmwareUploadDialog& d_;
    QString language_;
    QObject context_; // the frames are heard only while this lives
};

// The expected indexes for n frames: for 14 they are 0 to 11, then 0 and 1.
std::vector<int> inOrder(std::size_t n) {
    std::vector<int> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(static_cast<int>(i % 12));
    return v;
}

// The parameter is the language the dialog is shown in.
class UploadDialogStates : public ::testing::TestWithParam<const char*> {};

TEST_P(UploadDialogStates, WaitingThenTransferringShowTheirTextsAndNothingBreaksTheUploadOff) {
    // The loader asks after 2 s, then falls silent after the first block for 5 s.
    DialogOnSim sim({"fault loader-delay 2", "fault upload-silence 1"}, GetParam());
    ASSERT_TRUE(sim.bench.resources.loaded);
    // An ASSERT inside the lambda leaves only the lambda, and the run goes on. This flag tells the
    // test body afterwards whether the transfer state was reached at all.
    bool reachedTransfer = false;
    // run returns the dialog's result once it has closed; the lambda works on the dialog while it
    // is open. The 1500 bytes make two blocks: the first is acknowledged, and the silence after it
    // holds the dialog in the transferring state long enough for the checks.
    const int result = sim.run(sim.image(makeImage(1500)), [&](FirmwareUploadDialog& d) {
        Views views(d, GetParam());
        controls::PercentBar* bar = d.progressBar();
        // Waiting for the loader: text 143, the bar sweeping without text, the animation.
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.statusLabel()->text(), text(143));
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(bar->isTimer1Running());
        EXPECT_FALSE(bar->showsText());
        EXPECT_TRUE(views.animating());
        EXPECT_FALSE(d.okButton()->isEnabled());
        EXPECT_EQ(d.hintLabel()->text(), text(FirmwareUploadDialog::runningHint))
            << "it says why the upload cannot be stopped";
        EXPECT_EQ(accessibleValue(bar), QString()) << "a sweep says nothing of how far";
        EXPECT_EQ(sim.storedComPort(), "COM9")
            << "the settings are saved once the loader start went out";
        // The sweep has no percentage behind it; the position only has to move, which shows that
        // the bar's timer really ticks.
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->position() >= 5.0; }, waitMs)) << "it sweeps";
        EXPECT_TRUE(views.cycled());
        EXPECT_EQ(std::vector<int>(views.frames.begin(), views.frames.begin() + 14), inOrder(14));
        views.inspect("waiting");
        // The first block of 1500 bytes is acknowledged: 1024 * 1000 / 1500 = 682, + 5.
        reachedTransfer = QTest::qWaitFor([&] { return bar->position() == 68.7; }, waitMs);
        // The comparison with 68.7 is exact, so the rest runs only when the bar stands at the
        // acknowledged share and not at some point of its sweep.
        ASSERT_TRUE(reachedTransfer) << bar->position();
        EXPECT_EQ(bar->text(), "68.7 %");
        EXPECT_TRUE(bar->showsText());
        // The sweep has to stop here, or its next tick would move the bar away from the real
        // progress.
        EXPECT_FALSE(bar->isTimer1Running());
        EXPECT_EQ(accessibleValue(bar), "68.7 %");
        EXPECT_EQ(testing_support::accessibleName(bar), text(330));
        EXPECT_EQ(d.statusLabel()->text(), text(140));
        EXPECT_EQ(d.hintLabel()->text(), text(FirmwareUploadDialog::runningHint));
        EXPECT_TRUE(views.animating());
        EXPECT_FALSE(d.okButton()->isEnabled());
        views.inspect("transferring");
        // Neither Escape nor the close box ends a running upload.
        QTest::keyClick(&d, Qt::Key_Escape);
        // close returns false when the dialog ignores the close event, so this shows that the
        // request was turned down and not merely delayed.
        EXPECT_FALSE(d.close());
        // Return would press a default button; with OK disabled it must have no effect.
        QTest::keyClick(&d, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.statusLabel()->text(), text(140));
        EXPECT_TRUE(views.animating());
    });
    EXPECT_TRUE(reachedTransfer);
    // 5 s later the sender gives up.
    EXPECT_EQ(result, -1);
    // Exactly one message box, so the failure is not told twice.
    ASSERT_EQ(sim.boxes.seen.size(), 1u);
    EXPECT_EQ(sim.boxes.seen[0].text, text(141));
    EXPECT_EQ(sim.boxes.seen[0].title, text(144));
    EXPECT_EQ(sim.boxes.seen[0].icon, QMessageBox::Warning);
    // One entry, false: the dialog was already hidden when the message appeared.
    EXPECT_EQ(sim.dialogVisibleAtMessage, std::vector<bool>{false});
    EXPECT_FALSE(sim.dialog->animation()->isRunning());
    // The dialog is hidden by now, so isVisible would be false in any case. isVisibleTo tells
    // whether the animation itself was hidden.
    EXPECT_FALSE(sim.dialog->animation()->isVisibleTo(sim.dialog.get()));
}

TEST_P(UploadDialogStates, ADoneUploadWaitsForTheRestartThenForOkWithTheFirmwareItRuns) {
    DialogOnSim sim({}, GetParam());
    ASSERT_TRUE(sim.bench.resources.loaded);
    const auto image = makeImage(1500);
    QRect before;
    const int result = sim.run(sim.image(image), [&](FirmwareUploadDialog& d) {
        Views views(d, GetParam());
        // Taken while the text still has its one-line height, for the comparison once the longer
        // final text is in.
        before = d.statusLabel()->geometry();
        // The dialog opens at its smallest size, so the pictures and text checks cover the
        // tightest layout the user can get.
        EXPECT_EQ(d.minimumSize(), d.size());
        EXPECT_FALSE(d.isSizeGripEnabled());
        // The image is in; the module restarts with it and is asked which firmware it runs.
        // Not an ASSERT: the dialog would stay open, waiting for OK.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return d.statusLabel()->text() == text(FirmwareUploadDialog::restartingText); },
            waitMs));
        EXPECT_EQ(d.hintLabel()->text(), text(FirmwareUploadDialog::finishedHint))
            << "the upload is no longer said to be running";
        // OK stays locked while the version is being asked for, although the transfer itself is
        // complete and the bar is full.
        EXPECT_FALSE(d.okButton()->isEnabled());
        EXPECT_EQ(d.progressBar()->position(), 100.0);
        views.inspect("restarting");
        // OK becoming available marks the end of the wait for the restart; the final text, the
        // version and the layout are read only after it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.okButton()->isEnabled(); }, waitMs));
        // The text from the resources holds the placeholder <V>, which the dialog fills with the
        // version the module reports.
        EXPECT_EQ(d.statusLabel()->text(),
                  text(FirmwareUploadDialog::restartedText).replace("<V>", "4.30"));
        EXPECT_EQ(d.hintLabel()->text(), text(FirmwareUploadDialog::finishedHint));
        EXPECT_EQ(d.firmwareRunning(), std::optional<std::string>("4.30"));
        // The final text needs two lines. The label grows downwards to twice its height, while its
        // upper left corner and its width stay, so nothing above it moves.
        const QRect after = d.statusLabel()->geometry();
        EXPECT_EQ(after.topLeft(), before.topLeft());
        EXPECT_EQ(after.width(), before.width());
        EXPECT_EQ(after.height(), 2 * before.height());
        EXPECT_EQ(d.progressBar()->position(), 100.0);
        EXPECT_EQ(accessibleValue(d.progressBar()), "100.0 %");
        EXPECT_FALSE(d.animation()->isRunning());
        EXPECT_FALSE(d.animation()->isVisibleTo(&d));
        EXPECT_TRUE(d.okButton()->isDefault());
        views.inspect("done");
        EXPECT_TRUE(sim.bench.transcriptHas("restarting with firmware 4.30"));
        EXPECT_TRUE(d.isVisible()) << "it stays until OK";
        // Return reaches OK because it is the default button now, and this is what ends the run
        // with result 1.
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(sim.boxes.seen.empty());
    EXPECT_EQ(sim.received(), padded(image));
}

TEST_P(UploadDialogStates, AModuleThatNeverRestartsLeavesItDoneWithoutAVersion) {
    // The module accepts the whole image and then does not come back, so the question for its
    // version stays unanswered.
    DialogOnSim sim({"fault no-restart on"}, GetParam());
    ASSERT_TRUE(sim.bench.resources.loaded);
    const auto image = makeImage(1500);
    const int result = sim.run(sim.image(image), [&](FirmwareUploadDialog& d) {
        Views views(d, GetParam());
        // Not the 30 s a module has to restart: the silence is plain well before.
        d.setRestartWait(std::chrono::milliseconds(3000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return d.statusLabel()->text() == text(FirmwareUploadDialog::restartingText); },
            waitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.okButton()->isEnabled(); }, waitMs));
        // Text 142 reports the finished upload without naming a version, unlike the text used
        // after a confirmed restart.
        EXPECT_EQ(d.statusLabel()->text(), text(142));
        EXPECT_EQ(d.hintLabel()->text(), text(FirmwareUploadDialog::finishedHint));
        EXPECT_EQ(d.firmwareRunning(), std::nullopt);
        EXPECT_FALSE(d.animation()->isVisibleTo(&d));
        EXPECT_TRUE(d.okButton()->isDefault());
        views.inspect("done-unconfirmed");
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(result, 1) << "the image went in whole";
    EXPECT_TRUE(sim.boxes.seen.empty());
    EXPECT_EQ(sim.received(), padded(image));
    // Shows that the fault took effect, so the missing version comes from a module that stayed
    // down and not from one that was merely slow.
    EXPECT_TRUE(sim.bench.transcriptHas("does not start"));
}

// Each test of the suite runs once per language; the name is also part of the screenshot's file
// name.
INSTANTIATE_TEST_SUITE_P(Languages, UploadDialogStates, ::testing::Values("en", "de"));

TEST(UploadDialog, OnceDoneEscapeAndTheCloseBoxActAsOk) {
    enum class Way { escape, closeBox };
    // Each way needs its own simulator and dialog, since either one ends the dialog.
    for (const Way way : {Way::escape, Way::closeBox}) {
        SCOPED_TRACE(way == Way::escape ? "Escape" : "close box");
        DialogOnSim sim;
        ASSERT_TRUE(sim.bench.resources.loaded);
        const int result = sim.run(sim.image(makeImage(2048)), [&](FirmwareUploadDialog& d) {
            // Waits for the end of the restart as well as of the transfer. Before that, both ways
            // are refused, as the transfer test shows.
            ASSERT_TRUE(QTest::qWaitFor([&] { return d.okButton()->isEnabled(); }, waitMs));
            if (way == Way::escape)
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                EXPECT_TRUE(d.close());
        });
        // Result 1, the same as after OK: leaving a finished upload by another way does not turn
        // it into a failure.
        EXPECT_EQ(result, 1);
    }
}

TEST(UploadDialog, ARefusedFileIsToldWithMessage138AndNothingReachesTheModule) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"524289 bytes", makeImage(524289)},
        {"no marker", makeImage(2048, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogOnSim sim;
        ASSERT_TRUE(sim.bench.resources.loaded);
        // No lambda is needed: the file is refused at the start, and the run comes back with 0
        // once the message has been shown.
        EXPECT_EQ(sim.run(sim.image(c.bytes)), 0);
        ASSERT_EQ(sim.boxes.seen.size(), 1u);
        EXPECT_EQ(sim.boxes.seen[0].text, text(138));
        EXPECT_EQ(sim.boxes.seen[0].title, text(144));
        EXPECT_EQ(sim.boxes.seen[0].icon, QMessageBox::Warning);
        EXPECT_EQ(sim.dialogVisibleAtMessage, std::vector<bool>{false});
        EXPECT_FALSE(sim.dialog->isVisible());
        // The counterpart to the transfer test, where the port name is stored as soon as the
        // loader start went out.
        EXPECT_NE(sim.storedComPort(), "COM9") << "a refused file saves nothing";
        std::string answer;
        // The module still answers a query, and the transcript shows no flash command, so the
        // refusal came before anything was sent.
        EXPECT_EQ(sim.engine().query("", answer), 1) << "the module is still in AT mode";
        EXPECT_EQ(sim.bench.sim->transcript().find("flash"), std::string::npos);
        // The dialog has to be gone before the port is checked, because its destruction is what
        // closes the port after a loader start.
        sim.dialog.reset();
        EXPECT_TRUE(sim.engine().isPortOpen()) << "a refused file leaves the port alone";
    }
}

TEST(UploadDialog, ASilentLoaderIsToldWithMessage139AfterTenSecondsAndItsLateAnswerIsHarmless) {
    // The loader asks only after 12 s, when the dialog has given up on it.
    DialogOnSim sim({"fault loader-delay 12"});
    ASSERT_TRUE(sim.bench.resources.loaded);
    QElapsedTimer sinceStart;
    qint64 atMessage = 0;
    bool lateAnswerSeen = false;
    // This handler takes the place of the usual one, so it records the dialog's visibility itself.
    sim.boxes.whenShown = [&](QMessageBox&) {
        // Read when the box appears, not after the run, because the handler goes on waiting for
        // the late answer. The clock starts before the dialog does, so only the lower limit of ten
        // seconds is checked.
        atMessage = sinceStart.elapsed();
        sim.dialogVisibleAtMessage.push_back(sim.dialog->isVisible());
        // While the box is open the loader answers after all; the dialog still exists.
        lateAnswerSeen = QTest::qWaitFor(
            [&] { return sim.engine().state() == engine::EngineState::beStateFwUpload; }, waitMs);
    };
    sinceStart.start();
    const int result = sim.run(sim.image(makeImage(3000)));
    EXPECT_EQ(result, -1);
    EXPECT_GE(atMessage, 10000);
    ASSERT_EQ(sim.boxes.seen.size(), 1u);
    EXPECT_EQ(sim.boxes.seen[0].text, text(139));
    EXPECT_EQ(sim.dialogVisibleAtMessage, std::vector<bool>{false});
    // Without this the checks after it would hold simply because the loader had not answered yet.
    EXPECT_TRUE(lateAnswerSeen);
    EXPECT_FALSE(sim.dialog->animation()->isRunning());
    EXPECT_FALSE(sim.dialog->okButton()->isEnabled()) << "nothing started after the time-out";
    // The loader keeps asking while the dialog goes; afterwards the port is closed.
    sim.dialog.reset();
    // Other than after a refused file, the loader was started here, and the module is no longer in
    // a state for AT commands; the port goes with the dialog.
    EXPECT_FALSE(sim.engine().isPortOpen());
    EXPECT_TRUE(sim.bench.hostGone());
    // The late request got no answer: not even the first block was sent.
    EXPECT_EQ(sim.bench.sim->transcript().find("block 1"), std::string::npos);
}

TEST(UploadDialog, ANakStormIsToldWithMessage141) {
    DialogOnSim sim({"fault nak 1"});
    ASSERT_TRUE(sim.bench.resources.loaded);
    EXPECT_EQ(sim.run(sim.image(makeImage(3000))), -1);
    ASSERT_EQ(sim.boxes.seen.size(), 1u);
    EXPECT_EQ(sim.boxes.seen[0].text, text(141));
    EXPECT_EQ(sim.boxes.seen[0].title, text(144));
    EXPECT_EQ(sim.dialogVisibleAtMessage, std::vector<bool>{false});
    const std::string transcript = sim.bench.sim->transcript();
    // Block 1 was rejected and not once acknowledged, so the message comes from the rejections and
    // not from a later fault.
    EXPECT_NE(transcript.find("block 1 (1024 bytes) -> NAK (fault)"), std::string::npos);
    EXPECT_EQ(transcript.find("block 1 (1024 bytes) -> ACK"), std::string::npos);
}

TEST(UploadDialog, APortLostDuringTheTransferIsSaidPlainly) {
    DialogOnSim sim({"fault upload-silence 1"});
    ASSERT_TRUE(sim.bench.resources.loaded);
    const int result = sim.run(sim.image(makeImage(3000)), [&](FirmwareUploadDialog& d) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.progressBar()->position() > 30.0; }, waitMs));
        // The adapter is pulled while the loader holds the second block.
        sim.bench.simCall("drop");
    });
    // The result is the same -1 as for a failed transfer; only the text tells the two apart.
    EXPECT_EQ(result, -1);
    ASSERT_EQ(sim.boxes.seen.size(), 1u);
    // The controller's own text for a lost port is that of a failed transfer. The dialog has a
    // separate one that names the cause.
    EXPECT_EQ(sim.boxes.seen[0].text, text(FirmwareUploadDialog::portLostText));
    EXPECT_EQ(sim.boxes.seen[0].title, text(144));
    EXPECT_EQ(sim.dialogVisibleAtMessage, std::vector<bool>{false});
}

TEST(FrameAnimation, ShowsItsFramesInOrderAndNeedsTwoToRun) {
    wizard_tests::ResourcesInUse resources;
    ASSERT_TRUE(resources.loaded);
    FrameAnimation animation;
    std::vector<int> shown;
    QObject::connect(&animation, &FrameAnimation::frameShown,
                     [&](int index) { shown.push_back(index); });
    EXPECT_FALSE(animation.startAnimation(10)) << "no frames";
    // A picture that cannot be loaded is refused and adds no frame; otherwise the count of 3
    // further down would be 4.
    EXPECT_FALSE(animation.addFrame(9999));
    EXPECT_TRUE(animation.addFrame(225));
    EXPECT_FALSE(animation.startAnimation(10)) << "one frame";
    EXPECT_FALSE(animation.isRunning());
    EXPECT_TRUE(animation.addFrame(226));
    EXPECT_TRUE(animation.addFrame(227));
    EXPECT_EQ(animation.frameCount(), 3);
    EXPECT_TRUE(animation.pixmap().isNull()) << "nothing before the first tick";
    ASSERT_TRUE(animation.startAnimation(10));
    // Seven frames are two full rounds of three and the first of the next, so the return to 0 is
    // seen twice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 7; }, waitMs));
    animation.stopAnimation();
    EXPECT_FALSE(animation.isRunning());
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 7),
              (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
    // Stopping leaves the last picture in place; it does not clear the label.
    EXPECT_EQ(animation.pixmap().size(), FrameAnimation::frameSize);
    // Started again, it begins with the first frame.
    shown.clear();
    // The seven or more frames before may have ended at any index, so a first index of 0 shows
    // that starting resets the position instead of going on from there.
    ASSERT_TRUE(animation.startAnimation(10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, waitMs));
    EXPECT_EQ(shown.front(), 0);
    // Called while the animation runs: it has to stop the timer too, or the next tick would find
    // no frame to show.
    animation.clearFrames();
    EXPECT_FALSE(animation.isRunning());
    EXPECT_EQ(animation.frameCount(), 0);
}

} // namespace
} // namespace firmware::test
