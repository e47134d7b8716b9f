// zevizivevodar-doctor run as its users run it, on software tokens made for
// each case in a temporary store, with the module's trace in the test's
// directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "common/test_helpers.h"
#include "common/test_platform.h"

namespace {

using test_helpers::CommandResult;
using test_helpers::RunProgram;

// A PIN no other text of the run holds, to search the output and trace for.
constexpr const char *kDistinctPin = "739146";

// Each test gets its own directory, which holds the token store, the settings file and the trace.
// Two environment variables point the programs at the first two, and the settings point at the
// third.
class DoctorTest : public ::testing::Test {
protected:
    // If the directory cannot be made, the fatal assertion ends SetUp before the environment is
    // touched, and GoogleTest then skips the test body. The empty settings written last give a
    // test that writes none of its own a trace in its directory.
    void SetUp() override {
        directory = test_helpers::MakeTempDirectory("qz-doctor");
        ASSERT_FALSE(directory.empty());
        test_helpers::SetEnvironment("SOFTSKF_STORE", (directory + "/store.db").c_str());
        test_helpers::SetEnvironment("QZ_PKCS11_CONF", (directory + "/qz-pkcs11.conf").c_str());
        WriteSettings("");
    }
    void TearDown() override { test_helpers::RemoveDirectory(directory); }

    // The settings: the trace in the test's directory, then `lines`.
    void WriteSettings(const std::string &lines) {
        const std::string path = directory + "/qz-pkcs11.conf";
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the mode changes and before a program reads it. Truncation drops the
        // settings of an earlier call.
        std::ofstream(path, std::ios::trunc) << "trace_log = " << TracePath() << "\n" << lines;
        chmod(path.c_str(), 0600);
    }
    std::string TracePath() const { return directory + "/qzck.log"; }

    // The assertion is fatal only to this helper: after a failed command the calling test is
    // marked failed but carries on with its next statement.
    void Softskf(const std::vector<std::string> &arguments) {
        std::vector<std::string> argv{QZ_SOFTSKF_COMMAND};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ASSERT_EQ(RunProgram(argv).status, 0);
    }
    // The device is named DOC1 in every case, and the serial number is one the good-token test
    // looks for in the output, so the two must change together.
    void MakeToken(const char *userPin, const char *label = "Doctor token") {
        Softskf({"init", "DOC1", "--label", label, "--serial", "0123456789ABCDEF", "--user-pin", userPin,
                 "--so-pin", test_helpers::kSoPin});
    }
    // Needs a DOC1 made by MakeToken with the same PIN. It adds one container with an RSA-1024 key
    // pair and a certificate, which the doctor reports with the subject "CN=Doctor test", without
    // the slash given here.
    void Enroll(const char *userPin) {
        Softskf({"container", "DOC1", "signing", "--rsa", "1024", "--self-signed-cert", "/CN=Doctor test",
                 "--user-pin", userPin});
    }

    // The exit status is returned rather than asserted, because the fault cases expect a status
    // other than 0.
    CommandResult Doctor(const std::vector<std::string> &arguments) {
        std::vector<std::string> argv{QZ_DOCTOR_COMMAND, "--module", QZ_MODULE_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProgram(argv);
    }

    std::string directory;
};

bool Holds(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The steps build on one store: a text run, the same run as JSON, a run without a settings file,
// and last a run with a second token beside the first.
TEST_F(DoctorTest, AGoodTokenIsUsableWithEverySectionAndItsJsonParses) {
    // A label with a quote, a backslash and a tab, which the JSON escapes.
    MakeToken(test_helpers::kUserPin, "Doc \"tok\"\\\t1");
    Enroll(test_helpers::kUserPin);
    // Eight hex digits make four bytes, which is the "size: 4" expected below.
    Softskf({"file", "DOC1", "qz_data_1", "--hex", "00000000"});
    // The trace off: the doctor and the module it loads write none.
    WriteSettings("trace = off\n");
    const CommandResult text = Doctor({});
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    // The parts are searched for one by one, so their order in the output is not checked here; the
    // JSON check below does that for the sections.
    for (const char *part : {"== 1. Settings",
                             "trace = off (file line 2)",
                             "skf_library = ",
                             "(default)",
                             "== 2. Device library",
                             "SKF_GetDevInfo (ordinal 33): by name, required",
                             "== 3. Devices",
                             "DOC1 (present)",
                             "serial number: 0123456789ABCDEF",
                             "retries left: 10",
                             "type: 1 (a key pair: RSA; RSA-1024 in the older numbering)",
                             "bits: 1024",
                             "certificate subject: CN=Doctor test",
                             "valid until: ",
                             "- qz_data_1",
                             "size: 4",
                             "what the module makes of it: a data object",
                             "== 4. What the module shows",
                             "token label: Doc \"tok\"\\\t1",
                             "CKO_CERTIFICATE 'QZ_PKCS11_1'",
                             "CKO_PUBLIC_KEY 'QZ_PKCS11_1'",
                             "CKA_ID: ",
                             "CKA_KEY_TYPE: CKK_RSA",
                             "A token is usable through the module."})
        EXPECT_TRUE(Holds(text.out, part)) << part << "\n" << text.out;
    EXPECT_FALSE(Holds(text.out, "CKO_PRIVATE_KEY")) << "no private object without a login";
    EXPECT_FALSE(Holds(text.out, "PROBLEM")) << text.out;
    // A failing stat means that the trace file does not exist. This holds only because the trace
    // was turned off before the first doctor run of the test.
    struct stat info;
    EXPECT_NE(stat(TracePath().c_str(), &info), 0) << "a trace was written with the trace off";

    const CommandResult json = Doctor({"--json"});
    EXPECT_EQ(json.status, 0) << json.out << json.err;
    const std::string document = directory + "/doctor.json";
    std::ofstream(document) << json.out;
    // Python gets this text through -c, and a failed assert gives a nonzero status with its
    // traceback on standard error. The list comprehension keeps the document's key order, so it
    // checks the order of the sections too. Index 4 requires trace to be the fifth setting. The
    // label is escaped twice: C++ turns the six backslashes into three, and Python reads those and
    // the t as one backslash and a tab.
    const char *check =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "assert d['usable'] is True and d['exit_code'] == 0 and d['problems'] == []\n"
        "assert [k for k in d if k in ('settings', 'device_library', 'devices', 'module')] == "
        "['settings', 'device_library', 'devices', 'module']\n"
        "assert d['settings']['values'][4] == {'key': 'trace', 'value': 'off', 'source': 'file', 'line': 2}\n"
        "assert d['device_library']['loaded'] is True\n"
        "f = {r['name']: r for r in d['device_library']['functions']}\n"
        "assert f['SKF_GetDevInfo'] == {'name': 'SKF_GetDevInfo', 'ordinal': 33, 'found': 'by name', "
        "'required': True}\n"
        "assert f['SKF_GenRandom']['required'] is False and 'random' in "
        "f['SKF_GenRandom']['cost_if_missing']\n"
        "dev = d['devices']['devices'][0]\n"
        "assert dev['name'] == 'DOC1' and dev['state'] == 'present'\n"
        "c = dev['applications'][0]['containers'][0]\n"
        "assert c['certificate_subject'] == 'CN=Doctor test' and c['certificate_matches_key'] is True\n"
        "slot = d['module']['slots'][0]\n"
        "assert slot['token_label'] == 'Doc \"tok\"\\\\\\t1'\n"
        "assert sorted(o['class'] for o in slot['objects']) == "
        "['CKO_CERTIFICATE', 'CKO_DATA', 'CKO_PUBLIC_KEY']\n";
    // The syntax is checked on its own first, so malformed JSON shows up apart from wrong content.
    EXPECT_EQ(RunProgram({"/usr/bin/python3", "-m", "json.tool", document}).status, 0) << json.out;
    const CommandResult checked = RunProgram({"/usr/bin/python3", "-c", check, document});
    EXPECT_EQ(checked.status, 0) << checked.err << json.out;

    // Without a settings file every setting is the default, and the
    // doctor says where the file would go; the token stays usable.
    test_helpers::SetEnvironment("QZ_PKCS11_CONF", (directory + "/no-such.conf").c_str());
    // The value is copied because changing the variable may invalidate the pointer getenv gave.
    // Afterwards the pointer serves only to tell an unset variable from an empty one when the old
    // state is put back.
    const char *state = getenv("XDG_STATE_HOME");
    const std::string savedState = state != nullptr ? state : "";
    // Without a settings file the trace is on and trace_log is not set, so the state directory is
    // moved into the test's directory to keep a default trace out of the user's own.
    test_helpers::SetEnvironment("XDG_STATE_HOME", directory.c_str());
    const CommandResult defaults = Doctor({});
    test_helpers::SetEnvironment("XDG_STATE_HOME", state != nullptr ? savedState.c_str() : nullptr);
    EXPECT_EQ(defaults.status, 0) << defaults.out << defaults.err;
    EXPECT_TRUE(Holds(defaults.out, "note: No settings file " + directory + "/no-such.conf")) << defaults.out;
    EXPECT_TRUE(Holds(defaults.out, "trace = on (default)")) << defaults.out;

    // A second token, not enrolled: its problem is named, and the first
    // token stays usable.
    test_helpers::SetEnvironment("QZ_PKCS11_CONF", (directory + "/qz-pkcs11.conf").c_str());
    Softskf({"init", "DOC2", "--label", "Second", "--serial", "0000000000000002", "--user-pin",
             test_helpers::kUserPin, "--so-pin", test_helpers::kSoPin});
    // One usable token is enough for status 0, even though the output holds a PROBLEM line for the
    // other one.
    const CommandResult two = Doctor({});
    EXPECT_EQ(two.status, 0) << two.out << two.err;
    EXPECT_TRUE(Holds(two.out, "PROBLEM: Slot 2 shows the token 'Second' without keys or certificates"))
        << two.out;
    EXPECT_TRUE(Holds(two.out, "A token is usable through the module.")) << two.out;
}

// Each fault is named with what to do, and the exit code names its step.
TEST_F(DoctorTest, EachFaultIsNamedAndTheExitCodeTellsItsStep) {
    // `settings` follows the trace line in the file. `enrolled` and `unplugged` act on DOC1 and so
    // need `token`. The expected status is 2 for the settings, 3 for the device library, 4 for the
    // device or its connection and 5 for a token without containers.
    struct CASE {
        const char *what;
        std::string settings;
        bool token, enrolled, unplugged;
        int status;
        std::vector<std::string> parts;
    } cases[] = {
        {"settings line at fault",
         "colour = blue\n",
         true,
         true,
         false,
         2,
         {"The settings file is at fault: ", "line 2: unknown key \"colour\""}},
        {"missing library",
         "skf_library = " + directory + "/no-such-library.so\n",
         true,
         true,
         false,
         3,
         {"The device library " + directory + "/no-such-library.so cannot be loaded",
          "correct skf_library in", "C_Initialize fails"}},
        {"library without the device functions",
         std::string("skf_library = ") + QZ_DOCTOR_STUB_DEVICE + "\n",
         true,
         true,
         false,
         3,
         {"SKF_EnumDev (ordinal 28): by name, required", "SKF_GetDevInfo (ordinal 33): not found, required",
          "The device library lacks SKF_GetDevInfo (ordinal 33), which the module needs"}},
        {"wrong device authentication",
         "device_auth = 0000000000000000\n",
         true,
         true,
         false,
         4,
         {"The module cannot connect to device 'DOC1' with its device authentication: set device_auth"}},
        {"empty store", "", false, false, false, 4, {"No device inserted: insert the token"}},
        {"unplugged token", "", true, true, true, 4, {"DOC1 (not present)", "No device inserted"}},
        {"token without containers",
         "",
         true,
         false,
         false,
         5,
         {"Application 'softskf' has no container: the token is not enrolled; see README 'Enrolling a fresh "
          "token'",
          "without keys or certificates"}},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without tokens. With the store of the case before, DOC1 would still be
        // there, and "empty store" would find a device.
        test_helpers::RemoveFile(directory + "/store.db");
        if (c.token) MakeToken(test_helpers::kUserPin);
        if (c.enrolled) Enroll(test_helpers::kUserPin);
        // Unplugging comes last, so that the token is still present while it is enrolled.
        if (c.unplugged) Softskf({"unplug", "DOC1"});
        WriteSettings(c.settings);
        const CommandResult result = Doctor({});
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        for (const std::string &part : c.parts)
            EXPECT_TRUE(Holds(result.out, part)) << part << "\n" << result.out;
        const CommandResult json = Doctor({"--json"});
        EXPECT_EQ(json.status, c.status);
        // This matches the compact text exactly, for example "usable":false,"exit_code":3} with
        // the closing brace, so a space, or a member added after exit_code, would fail it.
        EXPECT_TRUE(Holds(json.out, "\"usable\":false,\"exit_code\":" + std::to_string(c.status) + "}"))
            << json.out;
    }
}

#ifdef QZ_DEVICE_WITHOUT_DIR
// A device library lacking one optional function still gives a usable
// token; the doctor names the function and what its absence costs.
TEST_F(DoctorTest, AMissingOptionalFunctionIsNamedAndTheTokenStaysUsable) {
    // One enrolled token serves the whole loop, since only the settings change from one function
    // to the next.
    MakeToken(test_helpers::kUserPin);
    Enroll(test_helpers::kUserPin);
    for (const char *function : {"SKF_GenRandom", "SKF_UnblockPIN", "SKF_GetPINInfo", "SKF_ClearSecureState",
                                 "SKF_ECCSignData", "SKF_CloseHandle"}) {
        SCOPED_TRACE(function);
        const std::string name = function;
        // The function's name is part of the library's file name, as in
        // libsoftskf_without_SKF_GenRandom.so, so a name added to the list needs a library built
        // under that name.
        WriteSettings("skf_library = " + std::string(QZ_DEVICE_WITHOUT_DIR) + "/libsoftskf_without_" + name +
                      ".so\n");
        const CommandResult result = Doctor({});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(Holds(result.out, "The device library lacks the optional " + name)) << result.out;
        EXPECT_TRUE(Holds(result.out, "A token is usable through the module.")) << result.out;
    }
}
#endif

// With --login the PIN comes from standard input; it reaches neither the
// output nor the module's trace, and the private key shows.
TEST_F(DoctorTest, LoginReadsThePinFromStandardInputAndNeverShowsIt) {
    MakeToken(kDistinctPin);
    Enroll(kDistinctPin);
    const std::string pinFile = directory + "/pin";
    std::ofstream(pinFile) << kDistinctPin << "\n";
    // The first argument after the script becomes $0, here the doctor, then come the module as $1
    // and the PIN file as $2. The quotes keep paths with spaces whole, and exec puts the doctor in
    // the shell's place, so the status is the doctor's own.
    const CommandResult result = RunProgram({"/bin/sh", "-c", "exec \"$0\" --module \"$1\" --login < \"$2\"",
                                             QZ_DOCTOR_COMMAND, QZ_MODULE_PATH, pinFile});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(Holds(result.out, "logged in: yes")) << result.out;
    EXPECT_TRUE(Holds(result.out, "CKO_PRIVATE_KEY 'QZ_PKCS11_1'")) << result.out;
    const std::string trace = test_helpers::ReadFile(TracePath());
    // This gives the search below its meaning: a trace that was empty or did not cover the login
    // would lack the PIN in any case.
    EXPECT_TRUE(Holds(trace, "C_Login")) << "the module's trace is written as the settings ask";
    for (const std::string *text : {&result.out, &result.err, &trace})
        EXPECT_FALSE(Holds(*text, kDistinctPin)) << "the PIN appears";
}

}  // namespace
