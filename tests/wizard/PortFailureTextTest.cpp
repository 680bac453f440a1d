// Message 128 and why the port could not be opened, in both languages: each reason names the
// port and what to do, with the holder, the group and the command where they belong.
#include "wizard/PortFailureText.h"

#include "ports/OpenFailure.h"
#include "support/WizardTestSupport.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using ports::OpenFailure;
using R = ports::OpenFailure::Reason;

namespace {

OpenFailure failure(R reason, int32_t result, std::string holder = {}, pid_t pid = 0) {
    OpenFailure f;
    f.reason = reason;
    f.port = "COM7";
    f.device = "/dev/ttyUSB3";
    f.holder = std::move(holder);
    f.holderPid = pid;
    f.result = result;
    return f;
}

struct Case {
    const char* what;
    OpenFailure failure;
    std::vector<std::string> said; // in every language
};

std::vector<Case> cases() {
    return {
        {"held by a program /proc names",
         failure(R::inUse, 5, "minicom", 4711),
         {"COM7 (/dev/ttyUSB3)", "\"minicom\"", "4711"}},
        {"held by a program nobody names", failure(R::inUse, 5), {"COM7 (/dev/ttyUSB3)"}},
        {"no permission",
         failure(R::noPermission, EACCES),
         {"COM7 (/dev/ttyUSB3)", "\"dialout\"", "sudo adduser $USER dialout"}},
        {"no such port", failure(R::noSuchPort, ENOENT), {"COM7 (/dev/ttyUSB3)"}},
        {"network port unreachable",
         failure(R::unreachable, ECONNREFUSED),
         {"COM7 (/dev/ttyUSB3)", std::strerror(ECONNREFUSED)}},
        {"not a serial port", failure(R::notSerial, ENOTTY), {"COM7 (/dev/ttyUSB3)"}},
        {"anything else",
         failure(R::other, EIO),
         {"COM7 (/dev/ttyUSB3)", std::strerror(EIO), std::to_string(EIO)}},
        // A program's name is shown as it stands, even one that looks like a marker.
        {"a holder named like a marker", failure(R::inUse, 5, "<P><I>", 12), {"\"<P><I>\"", "12"}},
    };
}

} // namespace

TEST(PortFailureText, EachReasonIsSaidInBothLanguagesAfterMessage128) {
    std::vector<QString> english;
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        wizard_tests::ResourcesInUse resources(language);
        ASSERT_TRUE(resources.loaded);
        size_t index = 0;
        for (const Case& c : cases()) {
            SCOPED_TRACE(c.what);
            const QString reason = wizard::openFailureReason(c.failure);
            for (const std::string& part : c.said)
                EXPECT_TRUE(reason.contains(QString::fromStdString(part))) << reason.toStdString();
            EXPECT_FALSE(reason.contains(QStringLiteral("<P>")) && c.failure.holder.empty())
                << "every marker is filled: " << reason.toStdString();
            EXPECT_EQ(wizard::portFailureMessage(c.failure),
                      app::loadString(128) + QStringLiteral("\n\n") + reason);
            if (std::string(language) == "en")
                english.push_back(reason);
            else
                EXPECT_NE(reason, english.at(index)) << "said in German";
            ++index;
        }
        // Without a reason of its own (no library, a port that opened but could not be set
        // up) the message stands alone.
        EXPECT_EQ(wizard::portFailureMessage(std::nullopt), app::loadString(128));
    }
}
