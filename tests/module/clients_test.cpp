// Real PKCS#11 clients load the module and see the software token.
#include <stdio.h>

#include "module_fixture.h"

namespace {

class ClientsTest : public ModuleTest {
protected:
    // Runs a shell command with the test's configuration and store in its
    // environment; its standard output and error.
    std::string Run(const std::string &command, int *status) {
        FILE *pipe = popen((command + " 2>&1").c_str(), "r");
        std::string out;
        if (pipe == nullptr) return out;
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        *status = pclose(pipe);
        return out;
    }
};

TEST_F(ClientsTest, Pkcs11ToolListsTwoSlotsWithTheTokenInSlotOne) {
    MakeDevice("DEV1", "Listed token");
    int status = -1;
    std::string out = Run(std::string("pkcs11-tool --module '") + QZ_MODULE_PATH + "' -L", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Available slots:"), std::string::npos) << out;
    EXPECT_NE(out.find("Slot 0 (0x1): QZAR Slot"), std::string::npos) << out;
    EXPECT_NE(out.find("Slot 1 (0x2): QZAR Slot"), std::string::npos) << out;
    // Slot 2 is empty; slot 1 holds the token.
    size_t second = out.find("Slot 1 (0x2)");
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(out.find("(empty)", second), std::string::npos) << out;
    EXPECT_EQ(out.find("(empty)"), out.find("(empty)", second)) << out;
}

}  // namespace
