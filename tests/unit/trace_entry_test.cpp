// Trace entries are the same bytes whatever their length: built in the
// entry's own buffer while they fit, grown on the heap past it, always one
// time stamp line first and the formatted text after it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "base/settings.h"
#include "base/trace.h"

namespace {

// Runs the trace functions against a real file and compares what they wrote. SetUp writes a
// configuration naming a trace file in a new directory, and points QZ_PKCS11_CONF at it before
// LoadSettings reads it. Tests then trace and collect the output with TakeTrace, and TearDown
// restores the variable and empties the directory so that rmdir can succeed.
class TraceEntryTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qz-trace-entry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        configPath_ = directory_ + "/qz-pkcs11.conf";
        tracePath_ = directory_ + "/trace.log";
        std::ofstream(configPath_) << "trace_log = " << tracePath_ << "\n";
        const char *old = getenv("QZ_PKCS11_CONF");
        hadConfig_ = old != nullptr;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (hadConfig_) oldConfig_ = old;
        setenv("QZ_PKCS11_CONF", configPath_.c_str(), 1);
        ASSERT_TRUE(LoadSettings()) << Settings().fault;
    }
    void TearDown() override {
        if (hadConfig_)
            setenv("QZ_PKCS11_CONF", oldConfig_.c_str(), 1);
        else
            unsetenv("QZ_PKCS11_CONF");
        unlink(tracePath_.c_str());
        unlink(configPath_.c_str());
        rmdir(directory_.c_str());
    }
    // Deletes the file after reading it, so each call returns just what was traced since the last
    // one, or an empty string if nothing was.
    std::string TakeTrace() {
        std::ifstream in(tracePath_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        unlink(tracePath_.c_str());
        return text.str();
    }

private:
    std::string directory_, configPath_, tracePath_, oldConfig_;
    bool hadConfig_ = false;
};

TEST_F(TraceEntryTest, EntriesOfEveryLengthAreTheStampThenTheText) {
    const std::regex stamp(
        "\\* [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
    // The stamp line takes 27 bytes, so length 990 makes an entry of 27 + 11 + 990 + 5 = 1033
    // bytes, and length 900 one of 943.
    for (size_t length :
         {0UL, 1UL, 900UL, 990UL, 991UL, 995UL, 1000UL, 1023UL, 1024UL, 1100UL, 5000UL, 70000UL}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'x');
        // The -7 follows the long string to show that arguments after it are still read correctly.
        TraceLine("%s: %lu %s|%d\n", "entry", static_cast<unsigned long>(length), text.c_str(), -7);
        const std::string trace = TakeTrace();
        size_t lineEnd = trace.find('\n');
        ASSERT_NE(lineEnd, std::string::npos);
        EXPECT_TRUE(std::regex_match(trace.substr(0, lineEnd + 1), stamp)) << trace.substr(0, lineEnd + 1);
        // The format ends in one newline; the second is added by TraceLine.
        EXPECT_EQ(trace.substr(lineEnd + 1), "entry: " + std::to_string(length) + " " + text + "|-7\n\n");
    }
}

TEST_F(TraceEntryTest, TemplateDumpsPastTheEntryBufferKeepEveryLine) {
    unsigned char value[3000];
    for (size_t i = 0; i < sizeof value; i++) value[i] = static_cast<unsigned char>(i);
    CK_ATTRIBUTE attributes[] = {{CKA_LABEL, value, sizeof value}, {CKA_ID, value, 2}};
    TraceTemplate(attributes, 2, TRACE_WITH_VALUES);
    // A template dump has no stamp line, so the whole file is compared; 0xbb8 is 3000.
    std::string expected = "\tTemplate detail:\n\ttemplate 0:\n\ttype: 0x3\n\tlength: 0xbb8\n\tvalue:";
    char hex[8];
    for (unsigned char byte : value) {
        // Without zero padding, 0 gives " 0" and 255 gives " ff", 8808 characters for the whole
        // value.
        snprintf(hex, sizeof hex, " %x", byte);
        expected += hex;
    }
    expected += "\n\n\ttemplate 1:\n\ttype: 0x102\n\tlength: 0x2\n\tvalue: 0 1\n\n";
    EXPECT_EQ(TakeTrace(), expected);
}

}  // namespace
