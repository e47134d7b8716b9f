// What one process's writes do to the data objects another process holds,
// and what a writer killed at any moment leaves on the token: a second
// application (token_writer_child) writes while this one holds the objects
// it loaded, or is killed while it rewrites one object again and again.
// After each case a new load shows every object exactly once, with its old
// or its new value, and nothing else.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "session_fixture.h"

namespace {

class ConcurrentWritesTest : public RwPublicSessionTest {
protected:
    // A second application's run: its exit, or the signal that ended it,
    // and the lines it printed.
    struct CHILD_RESULT {
        int status = -1;
        std::vector<std::string> lines;
        bool Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
        bool Killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
    };

    // Starts the child with the arguments after the module's and the
    // device's paths; its standard output comes through *out.
    pid_t StartChild(const std::vector<std::string> &arguments, int *out) {
        std::vector<std::string> all = {QZ_TOKEN_WRITER_CHILD, QZ_MODULE_PATH, QZ_SOFTSKF_LIBRARY};
        all.insert(all.end(), arguments.begin(), arguments.end());
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            std::vector<char *> argv;
            for (std::string &argument : all) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipeEnds[1]);
        *out = pipeEnds[0];
        return pid;
    }

    CHILD_RESULT FinishChild(pid_t pid, int out) {
        CHILD_RESULT result;
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = read(out, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
        close(out);
        waitpid(pid, &result.status, 0);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
        return result;
    }

    CHILD_RESULT RunChild(const std::vector<std::string> &arguments) {
        int out = -1;
        pid_t pid = StartChild(arguments, &out);
        if (pid < 0) return {};
        return FinishChild(pid, out);
    }

    // A load as a new application makes it: every data object, label to
    // values (a label twice has two values).
    std::multimap<std::string, std::string> LoadedDataObjects() {
        EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));
        EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        Refresh();
        session = Open(CKF_RW_SESSION);
        return DataObjects();
    }

    std::multimap<std::string, std::string> DataObjects() {
        std::multimap<std::string, std::string> objects;
        for (CK_OBJECT_HANDLE object : FindClass(session, CKO_DATA))
            objects.emplace(Attribute(session, object, CKA_LABEL), Attribute(session, object, CKA_VALUE));
        return objects;
    }

    CK_OBJECT_HANDLE Labelled(const std::string &label) {
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        std::vector<CK_OBJECT_HANDLE> found =
            Find(session, {{CKA_CLASS, &dataClass, sizeof dataClass},
                           {CKA_LABEL, const_cast<char *>(label.data()), label.size()}});
        EXPECT_EQ(found.size(), 1u) << label;
        return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
    }

    CK_RV CreateData(const std::string &label, const std::string &value) {
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        CK_BBOOL onToken = CK_TRUE;
        CK_ATTRIBUTE data[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                               {CKA_TOKEN, &onToken, 1},
                               {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
                               {CKA_VALUE, const_cast<char *>(value.data()), value.size()}};
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        return p11->C_CreateObject(session, data, 4, &object);
    }

    CK_RV SetValue(CK_OBJECT_HANDLE object, const std::string &value) {
        CK_ATTRIBUTE attribute = {CKA_VALUE, const_cast<char *>(value.data()), value.size()};
        return p11->C_SetAttributeValue(session, object, &attribute, 1);
    }

    // The data files on the token.
    size_t DataFileCount() {
        COMMAND_RESULT listed = Softskf({"list", "DEV1"});
        size_t count = 0;
        for (size_t at = listed.out.find("qz_data_"); at != std::string::npos;
             at = listed.out.find("qz_data_", at + 1))
            count++;
        return count;
    }

    // The data objects of the fixture's token, as a load shows them.
    const std::multimap<std::string, std::string> kFixtureObjects = {{"first label", "hello"}, {"", ""}};
};

// B rewrites X (X moves to another file) and creates Y, which takes X's old
// file number. A's handle still names X: A's change and A's destruction act
// on X where it is now, never on Y, and a search shows each object once,
// X under the handle A had.
TEST_F(ConcurrentWritesTest, AHandleFollowsItsObjectWhateverTookItsFile) {
    ASSERT_CKR(CKR_OK, CreateData("X", "x by A"));
    const CK_OBJECT_HANDLE x = Labelled("X");
    ASSERT_TRUE(RunChild({"rewrite", "X", "x by B"}).Exited(0));
    ASSERT_TRUE(RunChild({"create", "Y", "y by B"}).Exited(0));
    ASSERT_CKR(CKR_OK, SetValue(x, "x by A again"));
    std::multimap<std::string, std::string> expected = kFixtureObjects;
    expected.emplace("X", "x by A again");
    expected.emplace("Y", "y by B");
    EXPECT_EQ(DataObjects(), expected);
    EXPECT_EQ(Labelled("X"), x);
    const size_t files = DataFileCount();
    // B moves X once more; A's destruction takes X and leaves Y.
    ASSERT_TRUE(RunChild({"rewrite", "X", "x by B again"}).Exited(0));
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, x));
    EXPECT_EQ(DataFileCount(), files - 1);
    expected.erase("X");
    EXPECT_EQ(DataObjects(), expected);
    EXPECT_EQ(LoadedDataObjects(), expected);
}

// B rewrites S0, S1 and S2 in turn, round after round, so that each takes
// the file number another one left. A's searches show every object once
// and A's handle of S1 names S1 throughout: it reads S1's label and B's
// latest value of it, and its destruction removes S1 and nothing else.
TEST_F(ConcurrentWritesTest, RewritesElsewhereNeverMakeAHandleNameAnotherObject) {
    for (const std::string label : {"S0", "S1", "S2"}) ASSERT_CKR(CKR_OK, CreateData(label, label + " by A"));
    const CK_OBJECT_HANDLE s1 = Labelled("S1");
    std::multimap<std::string, std::string> expected = kFixtureObjects;
    for (int round = 1; round <= 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const std::string label : {"S0", "S1", "S2"})
            ASSERT_TRUE(RunChild({"rewrite", label, label + " round " + std::to_string(round)}).Exited(0));
        std::multimap<std::string, std::string> now = DataObjects();
        for (const std::string label : {"S0", "S1", "S2"}) {
            EXPECT_EQ(now.count(label), 1u) << label;
            EXPECT_EQ(Labelled(label) == s1, label == "S1") << label;
        }
        EXPECT_EQ(Attribute(session, s1, CKA_LABEL), "S1");
        EXPECT_EQ(Attribute(session, s1, CKA_VALUE), "S1 round " + std::to_string(round));
    }
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, s1));
    expected.emplace("S0", "S0 round 3");
    expected.emplace("S2", "S2 round 3");
    EXPECT_EQ(DataObjects(), expected);
    EXPECT_EQ(LoadedDataObjects(), expected);
}

// B destroys X and creates Y, which takes X's file. A's handle of X names
// nothing from then on: its change and its destruction write nothing and
// answer CKR_OBJECT_HANDLE_INVALID, and no read through it shows Y.
TEST_F(ConcurrentWritesTest, AnObjectDestroyedElsewhereIsGoneForItsHandle) {
    ASSERT_CKR(CKR_OK, CreateData("X", "x by A"));
    for (const std::string what : {"change", "destroy", "search"}) {
        SCOPED_TRACE(what);
        const CK_OBJECT_HANDLE x = Labelled("X");
        ASSERT_TRUE(RunChild({"destroy", "X", "-"}).Exited(0));
        ASSERT_TRUE(RunChild({"create", "Y", "y by B"}).Exited(0));
        const size_t files = DataFileCount();
        if (what == "change") {
            EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, SetValue(x, "x by A again"));
        } else if (what == "destroy") {
            EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, p11->C_DestroyObject(session, x));
        }
        std::multimap<std::string, std::string> expected = kFixtureObjects;
        expected.emplace("Y", "y by B");
        EXPECT_EQ(DataObjects(), expected);
        EXPECT_EQ(DataFileCount(), files);
        CK_RV read = CKR_OK;
        Attribute(session, x, CKA_VALUE, &read);
        EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, read);
        // For the next round: Y goes, X is A's again.
        ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, Labelled("Y")));
        ASSERT_CKR(CKR_OK, CreateData("X", "x by A"));
    }
}

// A process that only reads: each search shows the token as the other
// process left it, also when the other's rewrites leave the file list as it
// was (an object moved back to the number it had).
TEST_F(ConcurrentWritesTest, EachSearchShowsWhatAnotherProcessWrote) {
    std::multimap<std::string, std::string> expected = kFixtureObjects;
    EXPECT_EQ(DataObjects(), expected);
    ASSERT_TRUE(RunChild({"create", "Z", "z1"}).Exited(0));
    expected.emplace("Z", "z1");
    EXPECT_EQ(DataObjects(), expected);
    const CK_OBJECT_HANDLE z = Labelled("Z");
    ASSERT_TRUE(RunChild({"rewrite", "Z", "z2"}).Exited(0));
    ASSERT_TRUE(RunChild({"rewrite", "Z", "z3"}).Exited(0));
    expected.find("Z")->second = "z3";
    EXPECT_EQ(DataObjects(), expected);
    EXPECT_EQ(Labelled("Z"), z);
    ASSERT_TRUE(RunChild({"destroy", "Z", "-"}).Exited(0));
    expected.erase("Z");
    EXPECT_EQ(DataObjects(), expected);
    CK_RV read = CKR_OK;
    Attribute(session, z, CKA_LABEL, &read);
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, read);
}

// B is stopped in the middle of a creation, its new file made but not yet
// written. A's search meanwhile neither shows B's object nor waits for B;
// A's own creation waits for B's turn to end instead of taking B's file for
// the leftover of an interrupted write. Both objects are there once after.
TEST_F(ConcurrentWritesTest, ACreationStoppedHalfWayIsNeitherTakenNorLost) {
    const std::string marker = directory + "/paused";
    const size_t files = DataFileCount();
    int out = -1;
    pid_t pid = StartChild({"create-paused", "B's object", "b", "SKF_WriteFile", "1", marker}, &out);
    ASSERT_GT(pid, 0);
    for (int waited = 0; waited < 60000 && access(marker.c_str(), F_OK) != 0; waited++) usleep(1000);
    ASSERT_EQ(access(marker.c_str(), F_OK), 0) << "the child never paused";
    EXPECT_EQ(DataFileCount(), files + 1) << "B's file, made and not written";
    EXPECT_EQ(DataObjects(), kFixtureObjects);
    CK_RV created = CKR_GENERAL_ERROR;
    std::thread creator([&] { created = CreateData("A's object", "a"); });
    usleep(20000);  // gives A's creation the chance to run into B's file
    ASSERT_EQ(unlink(marker.c_str()), 0);
    creator.join();
    EXPECT_CKR(CKR_OK, created);
    EXPECT_TRUE(FinishChild(pid, out).Exited(0));
    std::multimap<std::string, std::string> expected = kFixtureObjects;
    expected.emplace("A's object", "a");
    expected.emplace("B's object", "b");
    EXPECT_EQ(DataObjects(), expected);
    EXPECT_EQ(LoadedDataObjects(), expected);
    EXPECT_EQ(DataFileCount(), files + 2);
}

// Two processes writing the same token at once, 1,000 writes each
// (creations, changes, destructions): every write answers CKR_OK, every
// search of a process shows each of its objects once, and a new load shows
// each object once with the last value its writer gave it.
TEST_F(ConcurrentWritesTest, TwoProcessesWritingAtOnceEachGetOnlySuccess) {
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    int outA = -1, outB = -1;
    pid_t a = StartChild({"writes", "a", "1000"}, &outA);
    pid_t b = StartChild({"writes", "b", "1000"}, &outB);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    CHILD_RESULT resultA = FinishChild(a, outA), resultB = FinishChild(b, outB);
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    std::multimap<std::string, std::string> expected = kFixtureObjects;
    for (const CHILD_RESULT *result : {&resultA, &resultB}) {
        EXPECT_TRUE(result->Exited(0)) << "status " << result->status;
        for (const std::string &line : result->lines) {
            const size_t equals = line.find('=');
            if (equals == std::string::npos)
                ADD_FAILURE() << line;
            else
                expected.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    EXPECT_EQ(expected.size(), kFixtureObjects.size() + 16);
    Refresh();
    session = Open(CKF_RW_SESSION);
    EXPECT_EQ(DataObjects(), expected);
}

// Another process deletes container 1 (by destroying its private key),
// and every container after it moves one place up in the device's list. A
// key object of this process still reaches its own container's key: its
// signature verifies with its container's certificate, never with the key
// of the container that took its place.
TEST_F(ConcurrentWritesTest, AKeyReachesItsOwnContainerAfterAnotherProcessDeletesOne) {
    COMMAND_RESULT made = Softskf({"container", "DEV1", "third", "--rsa", "1024", "--self-signed-cert",
                                   "/CN=Third container", "--user-pin", kUserPin});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    session = Open(CKF_RW_SESSION);
    LoginUser(session);
    auto labelled = [this](CK_OBJECT_CLASS objectClass, const std::string &label) {
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                 {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
        std::vector<CK_OBJECT_HANDLE> found = Find(session, {search[0], search[1]});
        EXPECT_EQ(found.size(), 1u) << label;
        return found.empty() ? CK_INVALID_HANDLE : found[0];
    };
    const CK_OBJECT_HANDLE key = labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_2");
    const std::string certificate = Attribute(session, labelled(CKO_CERTIFICATE, "QZ_PKCS11_2"), CKA_VALUE);
    ASSERT_TRUE(RunChild({"destroy-key", "QZ_PKCS11_1", kUserPin}).Exited(0));
    ASSERT_EQ(Softskf({"list", "DEV1"}).out.find("container first"), std::string::npos);
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    const std::string message = "signed after another process deleted a container";
    std::string signature(256, '\0');
    CK_ULONG length = signature.size();
    ASSERT_CKR(CKR_OK, p11->C_SignInit(session, &mechanism, key));
    ASSERT_CKR(CKR_OK, p11->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(message.data())),
                                   message.size(), reinterpret_cast<CK_BYTE_PTR>(signature.data()), &length));
    signature.resize(length);
    const unsigned char *der = reinterpret_cast<const unsigned char *>(certificate.data());
    X509 *x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate.size()));
    ASSERT_NE(x509, nullptr);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(x509)), 1);
    EXPECT_EQ(
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char *>(message.data()), message.size()),
        1)
        << "signed with another container's key";
    EVP_MD_CTX_free(context);
    X509_free(x509);
}

// A writer killed at the start of each device call of a rewrite in turn:
// whatever it had done, a new load shows the object once, with the value
// before or the value being written, and no object the writer did not mean.
// The leftovers go with the next write.
TEST_F(ConcurrentWritesTest, AWriterKilledAtEachDeviceCallLeavesTheObjectOnce) {
    ASSERT_CKR(CKR_OK, CreateData("victim", "initial"));
    const size_t filesBefore = DataFileCount();
    std::string value = "initial";
    bool finished = false;
    for (unsigned long call = 1; call <= 64 && !finished; call++) {
        SCOPED_TRACE("killed at device call " + std::to_string(call));
        const std::string prefix = "call" + std::to_string(call);
        CHILD_RESULT result = RunChild({"loop", "victim", prefix, std::to_string(call)});
        ASSERT_TRUE(result.Killed()) << "status " << result.status;
        // The rewrite that was under way writes prefix-<n+1> after the n
        // values the child saw written.
        const std::string next = prefix + "-" + std::to_string(result.lines.size() + 1);
        if (!result.lines.empty()) value = result.lines.back();
        finished = !result.lines.empty();  // the kill came after one whole rewrite
        std::multimap<std::string, std::string> loaded = LoadedDataObjects();
        ASSERT_EQ(loaded.count("victim"), 1u);
        const std::string now = loaded.find("victim")->second;
        EXPECT_TRUE(now == value || now == next) << now << " is neither " << value << " nor " << next;
        value = now;
        loaded.erase("victim");
        EXPECT_EQ(loaded, kFixtureObjects);
        EXPECT_LE(DataFileCount(), filesBefore + 1) << "a leftover outlived the next write";
    }
    EXPECT_TRUE(finished) << "a rewrite takes more than 64 device calls";
    // A write through the module removes what the last kill left.
    ASSERT_CKR(CKR_OK, SetValue(Labelled("victim"), "final"));
    EXPECT_EQ(DataFileCount(), filesBefore);
    std::multimap<std::string, std::string> expected = kFixtureObjects;
    expected.emplace("victim", "final");
    EXPECT_EQ(LoadedDataObjects(), expected);
}

// A writer killed at random moments while it rewrites one object in a
// loop: after each kill a new load shows the object once, with the last
// value the writer finished or the one it was writing.
TEST_F(ConcurrentWritesTest, AWriterKilledAtRandomMomentsLeavesTheObjectOnce) {
    ASSERT_CKR(CKR_OK, CreateData("victim", "initial"));
    const size_t filesBefore = DataFileCount();
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> delay(0, 20000);
    std::string value = "initial";
    for (int trial = 1; trial <= 100; trial++) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string prefix = "trial" + std::to_string(trial);
        int out = -1;
        pid_t pid = StartChild({"loop", "victim", prefix}, &out);
        ASSERT_GT(pid, 0);
        usleep(static_cast<useconds_t>(delay(random)));
        kill(pid, SIGKILL);
        CHILD_RESULT result = FinishChild(pid, out);
        ASSERT_TRUE(result.Killed()) << "status " << result.status;
        const std::string next = prefix + "-" + std::to_string(result.lines.size() + 1);
        if (!result.lines.empty()) value = result.lines.back();
        EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        Refresh();
        session = Open(CKF_RW_SESSION);
        std::multimap<std::string, std::string> loaded = DataObjects();
        EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));
        ASSERT_EQ(loaded.count("victim"), 1u);
        const std::string now = loaded.find("victim")->second;
        EXPECT_TRUE(now == value || now == next) << now << " is neither " << value << " nor " << next;
        value = now;
        loaded.erase("victim");
        EXPECT_EQ(loaded, kFixtureObjects);
        EXPECT_LE(DataFileCount(), filesBefore + 1) << "a leftover outlived the next write";
    }
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
}

}  // namespace
