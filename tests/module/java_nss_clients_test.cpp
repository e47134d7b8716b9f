// Java's SunPKCS11 provider and NSS load the module as their PKCS#11
// library: keytool lists the token's key, jarsigner signs a jar with it, and
// NSS's certutil sees the token's certificate and cmsutil signs CMS messages
// with its key. OpenSSL verifies what they signed.
#include <fstream>
#include <string>

#include "clients_fixture.h"

namespace {

class JavaNssClientsTest : public SigningClientsTest {
protected:
    void SetUp() override {
        SigningClientsTest::SetUp();
        if (HasFatalFailure()) return;
        int status = -1;
        std::string out =
            RunClient("openssl x509 -inform der -in " + In("cert.der") + " -out " + In("cert.pem"), &status);
        ASSERT_EQ(status, 0) << out;
    }

    // The keystore options of keytool and jarsigner: SunPKCS11 with the
    // module's slot 1 and the user PIN.
    std::string JavaKeystore() {
        std::ofstream(directory + "/java.cfg") << "name = qz\nlibrary = " << QZ_MODULE_PATH << "\nslot = 1\n";
        return "-keystore NONE -storetype PKCS11 -providerClass sun.security.pkcs11.SunPKCS11 -providerArg " +
               In("java.cfg") + " -storepass 1234";
    }

    // A new NSS database in the test's directory with the module added.
    std::string NssDatabase() {
        std::string database = "sql:" + directory + "/nss";
        int status = -1;
        std::string out = RunClient(
            "mkdir '" + directory + "/nss' && certutil -N -d '" + database + "' --empty-password < /dev/null",
            &status);
        EXPECT_EQ(status, 0) << out;
        out = RunClient(std::string("modutil -add qz -libfile '") + QZ_MODULE_PATH + "' -dbdir '" + database +
                            "' -force < /dev/null",
                        &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("Module \"qz\" added to database."), std::string::npos) << out;
        std::ofstream(directory + "/pin.txt") << "1234\n";
        return "'" + database + "'";
    }

    // OpenSSL's verification of a CMS signature of the file "data": with the
    // token's certificate as the trusted one, or without checking the
    // certificate at all. -binary: the data is compared as it is, with its
    // line end; OpenSSL would otherwise take the detached content as text
    // and sign-check it with CR LF line ends.
    std::string OpensslVerify(const std::string &message, bool withCertificate, int *status) {
        return RunClient("openssl cms -verify -inform DER -in " + In(message) + " -content " + In("data") +
                             " -binary " + (withCertificate ? "-CAfile " + In("cert.pem") : "-noverify") +
                             " -out /dev/null",
                         status);
    }
};

TEST_F(JavaNssClientsTest, KeytoolListsTheTokensKeyAsAPrivateKeyEntry) {
#ifdef QZ_CLIENT_PRELOAD
    GTEST_SKIP() << "the JVM does not run with the sanitizer runtimes preloaded";
#endif
    int status = -1;
    std::string out = RunClient("keytool -list " + JavaKeystore(), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Keystore provider: SunPKCS11-qz\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Your keystore contains 1 entry\n"), std::string::npos) << out;
    // The alias is the label the key and its certificate share.
    EXPECT_NE(out.find("QZ_PKCS11_1, PrivateKeyEntry, \n"), std::string::npos) << out;
    // The entry's certificate is the token's.
    std::string fingerprint =
        RunClient("openssl x509 -inform der -in " + In("cert.der") + " -noout -fingerprint -sha256", &status);
    ASSERT_EQ(status, 0) << fingerprint;
    size_t at = fingerprint.find('=');
    ASSERT_NE(at, std::string::npos) << fingerprint;
    EXPECT_NE(out.find("Certificate fingerprint (SHA-256): " + fingerprint.substr(at + 1)), std::string::npos)
        << out << fingerprint;
}

TEST_F(JavaNssClientsTest, JarsignerSignsAJarThatVerifies) {
#ifdef QZ_CLIENT_PRELOAD
    GTEST_SKIP() << "the JVM does not run with the sanitizer runtimes preloaded";
#endif
    int status = -1;
    std::string out = RunClient("cd '" + directory + "' && jar cf unsigned.jar data", &status);
    ASSERT_EQ(status, 0) << out;
    ClearTrace();
    out = RunClient("jarsigner " + JavaKeystore() + " -signedjar " + In("signed.jar") + " " +
                        In("unsigned.jar") + " QZ_PKCS11_1",
                    &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("jar signed.\n"), std::string::npos) << out;
    // SHA256withRSA: the module hashed the signature file and the device signed.
    std::string trace = Trace();
    EXPECT_NE(trace.find("C_SignUpdate() end.[OK]"), std::string::npos) << trace;
    EXPECT_NE(trace.find("C_SignFinal(): signature length: 256.\n"), std::string::npos) << trace;

    // The certificate is self-signed: jarsigner warns, and verifies.
    out = RunClient("jarsigner -verify -verbose -certs " + In("signed.jar"), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\njar verified.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("- Signed by \"CN=Signing client\""), std::string::npos) << out;
    EXPECT_NE(out.find("Signature algorithm: SHA256withRSA, 2048-bit key"), std::string::npos) << out;
    EXPECT_NE(out.find("sm        17 "), std::string::npos) << out;  // the data, signed and in the manifest

    // The signature block is a CMS signature of the signature file, made with
    // the token's key: OpenSSL verifies it with the token's certificate.
    std::string script = directory + "/extract.py";
    std::ofstream(script)
        << "import sys, zipfile\n"
           "with zipfile.ZipFile(sys.argv[1]) as jar:\n"
           "    for name in ('META-INF/QZ_PKCS1.SF', 'META-INF/QZ_PKCS1.RSA'):\n"
           "        open(sys.argv[2] + '/' + name.split('/')[1], 'wb').write(jar.read(name))\n";
    out =
        RunClient("/usr/bin/python3 '" + script + "' " + In("signed.jar") + " '" + directory + "'", &status);
    ASSERT_EQ(status, 0) << out;
    out = RunClient("openssl cms -verify -inform DER -in " + In("QZ_PKCS1.RSA") + " -content " +
                        In("QZ_PKCS1.SF") + " -binary -CAfile " + In("cert.pem") + " -out /dev/null",
                    &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
}

TEST_F(JavaNssClientsTest, CertutilListsTheTokensCertificate) {
    std::string database = NssDatabase();
    int status = -1;
    std::string out =
        RunClient("certutil -L -d " + database + " -h all -f " + In("pin.txt") + " < /dev/null", &status);
    ASSERT_EQ(status, 0) << out;
    // "u": NSS found the certificate's private key.
    EXPECT_NE(out.find("Signing token:QZ_PKCS11_1                                    u,u,u\n"),
              std::string::npos)
        << out;
}

// NSS adds the signer's encryption key preference to a signature only for a
// certificate it trusts; -Y NONE signs without it.
TEST_F(JavaNssClientsTest, CmsutilSignsWhatOpensslVerifies) {
    std::string database = NssDatabase();
    ClearTrace();
    int status = -1;
    std::string out =
        RunClient("cmsutil -S -d " + database + " -N 'Signing token:QZ_PKCS11_1' -Y NONE -i " + In("data") +
                      " -o " + In("data.p7") + " -f " + In("pin.txt") + " < /dev/null",
                  &status);
    ASSERT_EQ(status, 0) << out;
    // NSS signed the SHA-256 DigestInfo with RSA-PKCS on the device.
    std::string trace = Trace();
    EXPECT_NE(trace.find("ulDataLen: 51  pSignature: 0x"), std::string::npos) << trace;
    EXPECT_NE(trace.find("C_Sign(): signature length: 256.\n"), std::string::npos) << trace;

    // The message carries the token's certificate.
    out = RunClient("openssl pkcs7 -inform DER -in " + In("data.p7") +
                        " -print_certs | openssl x509 -outform der -out " + In("signer.der"),
                    &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(ReadFile(directory + "/signer.der"), ReadFile(directory + "/cert.der"));

    out = OpensslVerify("data.p7", false, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
    out = OpensslVerify("data.p7", true, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
}

// Trust set on the token's certificate is kept in NSS's own database (the
// token stores no NSS trust objects); then cmsutil signs with its defaults
// and verifies its own signature.
TEST_F(JavaNssClientsTest, CmsutilSignsAndVerifiesWithTheTrustedCertificate) {
    std::string database = NssDatabase();
    int status = -1;
    std::string out =
        RunClient("certutil -M -d " + database + " -n 'Signing token:QZ_PKCS11_1' -t P,P,P -f " +
                      In("pin.txt") + " < /dev/null",
                  &status);
    ASSERT_EQ(status, 0) << out;
    out = RunClient("cmsutil -S -d " + database + " -N 'Signing token:QZ_PKCS11_1' -i " + In("data") +
                        " -o " + In("data.p7") + " -f " + In("pin.txt") + " < /dev/null",
                    &status);
    ASSERT_EQ(status, 0) << out;
    out = RunClient("cmsutil -D -d " + database + " -h 1 -i " + In("data.p7") + " < /dev/null", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("signer0.id=\"Signing client\"; signer0.status=GoodSignature;"), std::string::npos)
        << out;
    EXPECT_NE(out.find("the data to sign\n"), std::string::npos) << out;
    out = OpensslVerify("data.p7", true, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
}

}  // namespace
