// The store: where it lives, file modes, WAL, schema version, creation
// order and names that look like SQL.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

class StoreFileTest : public StoreTest {
protected:
    // The mask drops the file type bits, so a regular file's 0100600 becomes 0600. A path that
    // can't be read gives 0, which matches neither 0600 nor 0700, so a missing file fails the
    // comparison too.
    static unsigned Mode(const std::string &path) {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) return 0;
        return info.st_mode & 0777;
    }
    // Runs one SQL statement of any kind and returns the first column of its first row as text. A
    // failed open, a failed prepare and a statement without a row, such as CREATE TRIGGER, all
    // give an empty string. The open flags leave out SQLITE_OPEN_CREATE, so a missing store isn't
    // made by looking at it.
    std::string Pragma(const char *sql) {
        sqlite3 *db = nullptr;
        std::string value;
        if (sqlite3_open_v2(store_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt *stmt = nullptr;
            // One step is enough: statements that return no row run to their end in it.
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                value = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            sqlite3_finalize(stmt);
        }
        // SQLite may hand out a connection even when the open fails, so the close stands outside
        // the check. It follows the finalize because an unfinished statement would keep the
        // connection from closing.
        sqlite3_close(db);
        return value;
    }
    // The library's answer to a device list after it opens the store anew
    // (it switches to another store and back).
    ULONG ReopenStore() {
        setenv("SOFTSKF_STORE", (dir_ + "/other.db").c_str(), 1);
        ULONG size = 0;
        ULONG rv = SKF_EnumDev(TRUE, nullptr, &size);
        // Set back before rv is looked at, so later library calls use the test's store even when
        // the detour failed.
        setenv("SOFTSKF_STORE", store_.c_str(), 1);
        return rv == SAR_OK ? SKF_EnumDev(TRUE, nullptr, &size) : rv;
    }
};

TEST_F(StoreFileTest, CreatedByCommandWithOwnerOnlyModesAndWal) {
    InitDevice("DEV1");
    EXPECT_EQ(Mode(store_), 0600u);
    // SetUp makes dir_ but not the store directory below it, so this mode is the one the command
    // chose.
    EXPECT_EQ(Mode(dir_ + "/store"), 0700u);
    // WAL mode is recorded in the database file, which is why a separate connection can see it.
    EXPECT_EQ(Pragma("PRAGMA journal_mode"), "wal");
}

TEST_F(StoreFileTest, CreatedByLibraryWithOwnerOnlyModes) {
    ULONG size = 0;
    ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    // The one byte is the zero that ends the list; DEV1 alone would take 6.
    EXPECT_EQ(size, 1u) << "an empty store lists no device";
    EXPECT_EQ(Mode(store_), 0600u);
    EXPECT_EQ(Mode(dir_ + "/store"), 0700u);
}

// Without SOFTSKF_STORE the store is under XDG_DATA_HOME, else under HOME.
TEST_F(StoreFileTest, DefaultLocations) {
    struct Case {
        bool setXdg;
        std::string expected;
    };
    const Case cases[] = {{true, dir_ + "/xdg/softskf/store.db"},
                          {false, dir_ + "/home/.local/share/softskf/store.db"}};
    std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    std::string savedXdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    // Tells an unset variable from an empty one, since savedXdg is empty for both.
    bool hadXdg = getenv("XDG_DATA_HOME") != nullptr;
    for (const Case &c : cases) {
        unsetenv("SOFTSKF_STORE");
        // HOME is set in both cases, so the first one also shows that XDG_DATA_HOME goes before
        // it.
        setenv("HOME", (dir_ + "/home").c_str(), 1);
        if (c.setXdg)
            setenv("XDG_DATA_HOME", (dir_ + "/xdg").c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        ULONG size = 0;
        EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
        EXPECT_EQ(Mode(c.expected), 0600u) << c.expected;
        EXPECT_EQ(Mode(c.expected.substr(0, c.expected.rfind('/'))), 0700u) << c.expected;
    }
    // The environment belongs to the whole process, so later tests would otherwise see these
    // directories.
    setenv("HOME", savedHome.c_str(), 1);
    if (hadXdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    setenv("SOFTSKF_STORE", store_.c_str(), 1);
}

TEST_F(StoreFileTest, NewerSchemaIsRefusedNotMisread) {
    InitDevice("DEV1");
    EXPECT_EQ(Pragma("PRAGMA user_version"), "2");
    Pragma("PRAGMA user_version = 99");
    EXPECT_NE(ReopenStore(), SAR_OK);
    CommandResult result = Cli({"list"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("newer"), std::string::npos) << result.err;
    EXPECT_EQ(Pragma("PRAGMA user_version"), "99") << "the refused store was changed";
}

// A store of version 1 (devices without a container type numbering) is
// upgraded when it is opened: its devices keep the numbering they had.
TEST_F(StoreFileTest, AVersionOneStoreIsUpgradedWithItsDevicesNumberedAsBefore) {
    InitDevice("DEV1");
    // Dropping the column and lowering the version together turn a fresh version 2 store into one
    // of version 1.
    Pragma("ALTER TABLE devices DROP COLUMN container_types");
    Pragma("PRAGMA user_version = 1");
    ASSERT_EQ(ReopenStore(), SAR_OK);
    EXPECT_EQ(Pragma("PRAGMA user_version"), "2");
    EXPECT_EQ(Pragma("SELECT container_types FROM devices WHERE name = 'DEV1'"), "0");
    CommandResult result = Cli({"list"});
    EXPECT_EQ(result.status, 0) << result.err;
}

// A change whose last step fails leaves nothing behind: a trigger makes the
// final insert of each command fail, and the store must be as before.
TEST_F(StoreFileTest, AFailedStepRollsTheWholeChangeBack) {
    InitDevice("DEV1");
    struct Case {
        // The table whose insert is refused; the count query watches other tables that the same
        // command fills.
        const char *table;
        std::vector<std::string> command;
        const char *count;  // rows that must not change
    } cases[] = {
        {"pins",
         {"init", "DEV2", "--label", "L", "--serial", "S", "--user-pin", "1", "--so-pin", "2"},
         "SELECT (SELECT COUNT(*) FROM devices) || '/' || (SELECT COUNT(*) FROM applications)"},
        {"certificates",
         {"container", "DEV1", "c1", "--rsa", "1024", "--self-signed-cert", "/CN=x", "--user-pin", kUserPin},
         "SELECT (SELECT COUNT(*) FROM containers) || '/' || (SELECT COUNT(*) FROM key_pairs)"},
    };
    for (const Case &c : cases) {
        std::string before = Pragma(c.count);
        // RAISE(ABORT) undoes only the failing statement and leaves earlier ones of the
        // transaction in place, so unchanged counts show that the command itself rolled back.
        std::string trigger = std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + c.table +
                              " BEGIN SELECT RAISE(ABORT, 'refused'); END";
        Pragma(trigger.c_str());
        CommandResult result = Cli(c.command);
        EXPECT_EQ(result.status, 1) << c.table;
        EXPECT_EQ(Pragma(c.count), before) << "half a change stayed after a failure in " << c.table;
        Pragma("DROP TRIGGER refuse");
        // The same command now succeeds, so the trigger alone made it fail. The changed count
        // shows that the query watches the right rows: for the container it goes from 0/0 to 1/1.
        EXPECT_EQ(Cli(c.command).status, 0) << c.table;
        EXPECT_NE(Pragma(c.count), before);
    }
}

// SKF_DeleteContainer leaves no row of the container, and one whose last
// step fails leaves every row; SKF_CreateContainer whose insert fails makes
// nothing and opens nothing.
TEST_F(StoreFileTest, ContainersComeAndGoWhole) {
    InitDevice("DEV1");
    CommandResult made = Cli(
        {"container", "DEV1", "c1", "--rsa", "1024", "--self-signed-cert", "/CN=c1", "--user-pin", kUserPin});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(Cli({"container", "DEV1", "c2", "--sm2", "--user-pin", kUserPin}).status, 0);
    const char *rows =
        "SELECT (SELECT COUNT(*) FROM containers) || '/' || (SELECT COUNT(*) FROM key_pairs) || '/' ||"
        " (SELECT COUNT(*) FROM certificates)";
    // Two containers with a key pair each, and one certificate because only c1 was made with
    // --self-signed-cert.
    ASSERT_EQ(Pragma(rows), "2/2/1");
    DEVHANDLE device = Connect("DEV1");
    HAPPLICATION app = OpenFirstApplication(device);
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, const_cast<char *>(kUserPin), &retries), SAR_OK);

    Pragma("CREATE TRIGGER refuse BEFORE DELETE ON containers BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(SKF_DeleteContainer(app, const_cast<char *>("c1")), SAR_FAIL);
    EXPECT_EQ(Pragma(rows), "2/2/1") << "the keys and certificate went without their container";
    Pragma("DROP TRIGGER refuse");
    EXPECT_EQ(SKF_DeleteContainer(app, const_cast<char *>("c1")), SAR_OK);
    // c1 took its key pair and its certificate along; what is left belongs to c2.
    EXPECT_EQ(Pragma(rows), "1/1/0");

    Pragma("CREATE TRIGGER refuse BEFORE INSERT ON containers BEGIN SELECT RAISE(ABORT, 'refused'); END");
    HCONTAINER container = nullptr;
    EXPECT_EQ(SKF_CreateContainer(app, const_cast<char *>("c3"), &container), SAR_FAIL);
    EXPECT_EQ(container, nullptr);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_CONTAINER), 0u);
    EXPECT_EQ(Pragma(rows), "1/1/0");
    Pragma("DROP TRIGGER refuse");
    ASSERT_EQ(SKF_CreateContainer(app, const_cast<char *>("c3"), &container), SAR_OK);
    // A container made by SKF_CreateContainer starts without keys, so only the first count rises.
    EXPECT_EQ(Pragma(rows), "2/1/0");
    EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    // The application is not closed by itself here, yet TearDown expects no open handle, so
    // disconnecting must release it.
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

TEST_F(StoreTest, DevicesListInCreationOrderAndRecreatedGoesLast) {
    // Creation order equals alphabetical order at first; only making bravo again tells the two
    // apart.
    for (const char *name : {"alpha", "bravo", "charlie"}) InitDevice(name);
    ASSERT_EQ(Cli({"delete", "bravo"}).status, 0);
    InitDevice("bravo");
    char list[128];
    ULONG size = sizeof list;
    ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_EQ(SplitNameList(list, size), (std::vector<std::string>{"alpha", "charlie", "bravo"}));
}

TEST_F(StoreTest, NamesThatLookLikeSqlAreOnlyNames) {
    // Pasted into a quoted SQL value, the quote would end the text and the DROP would run. With
    // their prefixes the label has 31 characters and the serial 32.
    const std::string name = "x');DROP TABLE devices;--";  // short enough for label and serial
    InitDevice(name);
    InitDevice("plain");
    char list[256];
    ULONG size = sizeof list;
    ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_EQ(SplitNameList(list, size), (std::vector<std::string>{name, "plain"}));
    DEVHANDLE device = Connect(name);
    DEVINFO info;
    ASSERT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
    // strnlen keeps the read inside the field even if no zero ends the label.
    EXPECT_EQ(std::string(info.Label, strnlen(info.Label, sizeof info.Label)), "Label " + name);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

}  // namespace
}  // namespace softskf_test
