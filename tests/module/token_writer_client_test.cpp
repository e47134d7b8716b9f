// A real client writing the token: pkcs11-tool stores a data object and a
// certificate, and a new process reads them back.
#include <fstream>

#include "token_writer_fixture.h"

namespace {

using test_helpers::Hex;

#if !defined(_WIN32)  // pkcs11-tool and the certificate reading client run on Linux

class TokenWriterClientTest : public TokenWriterTest {};

// pkcs11-tool writes a CA's certificate as readily as the user's own: the
// CA's is refused and container 1 keeps its certificate; one issued for
// container 1's key replaces it.
TEST_F(TokenWriterClientTest, Pkcs11ToolWritesADataObjectAndACertificateThatANewProcessReads) {
    const std::string der = IssuedForContainer(session, 1, "Issued by the CA");
    const std::string caDer = IssueCertificate(caKey.get(), "Test CA", caKey.get(), "Test CA", true);
    const std::string before = ContainerOneCertificate();
    EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));  // the clients are the token's only users now

    const std::string dataPath = directory + "/data.bin", certificatePath = directory + "/cert.der",
                      caPath = directory + "/ca.der";
    std::ofstream(dataPath, std::ios::binary) << "written by pkcs11-tool";
    std::ofstream(certificatePath, std::ios::binary) << der;
    std::ofstream(caPath, std::ios::binary) << caDer;
    int status = -1;
    std::string out = Pkcs11Tool(
        "--login --pin 1234 --write-object '" + dataPath + "' --type data --label tool-data", &status);
    ASSERT_EQ(status, 0) << out;
    out = Pkcs11Tool("--login --pin 1234 --write-object '" + caPath + "' --type cert --label ca", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(ContainerOneCertificate(), before);
    out = Pkcs11Tool("--list-objects --type cert", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("CN=First container"), std::string::npos) << out;
    EXPECT_EQ(out.find("CN=Test CA"), std::string::npos) << out;
    out = Pkcs11Tool(
        "--login --pin 1234 --write-object '" + certificatePath + "' --type cert --label tool-cert", &status);
    ASSERT_EQ(status, 0) << out;

    FILES files = DataFiles();
    EXPECT_EQ(files.size(), kFilesOfTheFixture.size() + 1);
    EXPECT_NE(files["qz_data_2"].find(Hex("written by pkcs11-tool")), std::string::npos)
        << files["qz_data_2"];
    EXPECT_EQ(ContainerOneCertificate(), der);

    out = Pkcs11Tool("--list-objects --type data", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("tool-data"), std::string::npos) << out;
    out = Pkcs11Tool("--read-object --type data --label tool-data", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("written by pkcs11-tool"), std::string::npos) << out;
    out = Pkcs11Tool("--list-objects --type cert", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("CN=First container"), std::string::npos) << out;  // replaced
}

#endif

}  // namespace
