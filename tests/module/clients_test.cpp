// Real PKCS#11 clients load the module and see the software token:
// OpenSC's pkcs11-tool, GnuTLS's p11tool and Python's PyKCS11.
#include <algorithm>
#include <fstream>

#include "clients_fixture.h"

namespace {

// The tool counts slots from 0 and prints the module's own slot ID in brackets, so "Slot 0 (0x1)"
// is the slot with ID 1. The comment below goes by the IDs.
TEST_F(ClientsTest, Pkcs11ToolListsTwoSlotsWithTheTokenInSlotOne) {
    MakeDevice("DEV1", "Listed token");
    int status = -1;
    std::string out = Pkcs11Tool("-L", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Available slots:"), std::string::npos) << out;
    EXPECT_NE(out.find("Slot 0 (0x1): QZAR Slot"), std::string::npos) << out;
    EXPECT_NE(out.find("Slot 1 (0x2): QZAR Slot"), std::string::npos) << out;
    // Slot 2 is empty; slot 1 holds the token.
    size_t second = out.find("Slot 1 (0x2)");
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(out.find("(empty)", second), std::string::npos) << out;
    // The first "(empty)" in the whole output must be the one found after the second slot's
    // heading. An earlier one would mean that the slot with the token is shown as empty too.
    EXPECT_EQ(out.find("(empty)"), out.find("(empty)", second)) << out;
}

TEST_F(ClientsTest, Pkcs11ToolShowsTheTokenAndChangesTheUserPin) {
    MakeDevice("DEV1", "Listed token", "0011223344556677");
    int status = -1;
    std::string out = Pkcs11Tool("-T", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("token label        : Listed token"), std::string::npos) << out;
    EXPECT_NE(out.find("token manufacturer : QZAR"), std::string::npos) << out;
    EXPECT_NE(out.find("token model        : Tavrell"), std::string::npos) << out;
    // No PIN has been tried wrongly yet, so the list goes straight from "token initialized" to
    // "PIN initialized". After failed logins the tool puts count flags between them, as
    // Pkcs11ToolShowsThePinStatus checks.
    EXPECT_NE(out.find("token flags        : login required, rng, token initialized, PIN initialized"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("serial num         : 0011223344556677"), std::string::npos) << out;
    EXPECT_NE(out.find("pin min/max        : 1/16"), std::string::npos) << out;

    // The change and the two logins after it are separate runs of the tool, so the new PIN has to
    // outlive the process that set it.
    out = Pkcs11Tool("--login --pin 1234 --change-pin --new-pin 5678", &status);
    ASSERT_EQ(status, 0) << out;
    out = Pkcs11Tool("--login --pin 1234 -O", &status);
    EXPECT_NE(status, 0) << out;  // the old PIN is refused
    // The refused login before this used up a try, so this also shows that one wrong PIN does not
    // lock the token.
    out = Pkcs11Tool("--login --pin 5678 -O", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Trace().find("5678"), std::string::npos);
}

// The way users unblock a locked token with standard tools: the security
// officer sets a new user PIN with C_InitPIN.
TEST_F(ClientsTest, Pkcs11ToolUnblocksALockedUserPin) {
    MakeToken();
    int status = -1;
    // The count is read before each wrong try, and the loop ends once the user PIN has 0 tries
    // left. The limit of 20 keeps the test from running forever if the count never falls. The text
    // has two spaces before the 0, so "user PIN 10 of" would not match.
    for (int i = 0; i < 20 && Softskf({"list", "DEV1"}).out.find("user PIN  0 of") == std::string::npos; i++)
        Pkcs11Tool("--login --pin 0000 -O", &status);
    // The loop can also end by reaching its limit; this tells the two cases apart before the test
    // relies on the lock.
    ASSERT_NE(Softskf({"list", "DEV1"}).out.find("user PIN  0 of"), std::string::npos);
    // This is the right PIN, so its refusal comes from the lock and not from a wrong value.
    std::string out = Pkcs11Tool("--login --pin 1234 -O", &status);
    ASSERT_NE(status, 0) << out;  // locked
    // A new PIN that no pointer or number of the trace can spell by chance.
    const std::string newPin = "unlocked-pin";
    // The security officer logs in with a PIN of their own, which the locked user PIN does not
    // block. The user's old PIN is not needed here.
    out = Pkcs11Tool(
        std::string("--init-pin --login --login-type so --so-pin ") + kSoPin + " --new-pin " + newPin,
        &status);
    ASSERT_EQ(status, 0) << out;
    out = Pkcs11Tool("--login --pin " + newPin + " -O", &status);
    EXPECT_EQ(status, 0) << out;
    // Private keys are listed only after a user login, so seeing one proves that the new PIN
    // really opened the token.
    EXPECT_NE(out.find("Private Key Object"), std::string::npos) << out;
    std::string trace = Trace();
    // Both PINs have passed through the module by now, and neither may appear in its trace.
    EXPECT_EQ(trace.find(newPin), std::string::npos);
    EXPECT_EQ(trace.find(kSoPin), std::string::npos);
}

// pkcs11-tool shows the PIN status flags of the token information as the
// device's retry counts give them, and names a locked PIN's refusal.
TEST_F(ClientsTest, Pkcs11ToolShowsThePinStatus) {
    // The limit of 3 tries sets the numbers below: two wrong user PINs leave 1 of 3, and three
    // wrong security officer PINs leave 0 of 3. Change the limit and both loops and the expected
    // flags must change with it.
    COMMAND_RESULT made = Softskf({"init", "DEV1", "--label", "Listed token", "--serial", "0011223344556677",
                                   "--user-pin", kUserPin, "--so-pin", kSoPin, "--retries", "3"});
    ASSERT_EQ(made.status, 0) << made.err;
    int status = -1;
    std::string out;
    // Stop at two. A third wrong try would lock the user PIN, and the flags checked below would no
    // longer say "final user PIN try".
    for (int i = 0; i < 2; i++) {
        out = Pkcs11Tool("--login --pin 0000 -O", &status);
        EXPECT_NE(out.find("CKR_PIN_INCORRECT"), std::string::npos) << out;
    }
    // The security officer logs in in a read-write session.
    for (int i = 0; i < 3; i++) {
        // The login fails each time, so 24681357 is never set. The try that uses up the last count
        // already answers with the locked error: i = 0 and 1 give CKR_PIN_INCORRECT, i = 2 gives
        // CKR_PIN_LOCKED.
        out = Pkcs11Tool("--init-pin --login --login-type so --so-pin 0000 --new-pin 24681357", &status);
        EXPECT_NE(out.find(i < 2 ? "CKR_PIN_INCORRECT" : "CKR_PIN_LOCKED"), std::string::npos) << out;
    }
    out = Pkcs11Tool("-T", &status);
    ASSERT_EQ(status, 0) << out;
    // The security officer's count of 0 shows as low and locked, the user's count of 1 as low and
    // final try. The newline at the end makes sure that no further flag follows.
    EXPECT_NE(out.find("token flags        : login required, rng, SO PIN count low, SO PIN locked, token "
                       "initialized, user PIN count low, final user PIN try, PIN initialized\n"),
              std::string::npos)
        << out;
    // Now the right security officer PIN is given, and it is refused because the lock comes before
    // the value.
    out = Pkcs11Tool(
        std::string("--init-pin --login --login-type so --so-pin ") + kSoPin + " --new-pin 24681357",
        &status);
    EXPECT_NE(out.find("CKR_PIN_LOCKED"), std::string::npos) << out;
    EXPECT_EQ(Trace().find(kSoPin), std::string::npos);
}

TEST_F(ClientsTest, Pkcs11ToolGeneratesRandomBytes) {
    MakeToken();
    int status = -1;
    std::string first = directory + "/random-1", second = directory + "/random-2";
    std::string out = Pkcs11Tool("--generate-random 32 --output-file " + first, &status);
    ASSERT_EQ(status, 0) << out;
    out = Pkcs11Tool("--generate-random 32 --output-file " + second, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(ReadFile(first).size(), 32u);
    EXPECT_EQ(ReadFile(second).size(), 32u);
    // Two separate runs must not give the same bytes, which would point to a fixed seed. Equal
    // results by chance have odds of 1 in 2 to the power of 256.
    EXPECT_NE(ReadFile(first), ReadFile(second));
}

TEST_F(ClientsTest, Pkcs11ToolListsTheObjectsAndThePrivateKeysAfterLogin) {
    MakeToken();
    int status = -1;
    // Without a login the listing holds the public objects only. The counts are exact, so an
    // object listed twice fails as well as a missing one.
    std::string out = Pkcs11Tool("-O", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(Count(out, "Certificate Object; type = X.509 cert"), 1u) << out;
    EXPECT_EQ(Count(out, "Public Key Object; RSA 1024 bits"), 1u) << out;
    EXPECT_EQ(Count(out, "Data object"), 1u) << out;
    EXPECT_EQ(Count(out, "Private Key Object"), 0u) << out;
    EXPECT_NE(out.find("label:      QZ_PKCS11_1"), std::string::npos) << out;
    EXPECT_NE(out.find("subject:    DN: CN=Client test"), std::string::npos) << out;
    EXPECT_NE(out.find("label:          'Hello'"), std::string::npos) << out;

    out = Pkcs11Tool("--login --pin 1234 -O", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(Count(out, "Private Key Object; RSA"), 1u) << out;
    // The certificate, the public key and the private key share one ID.
    size_t at = out.find("ID:         ");
    ASSERT_NE(at, std::string::npos);
    // The text "ID:" with its nine spaces is 12 characters long, and the 40 after it are the hex
    // digits of a 20-byte ID.
    std::string id = out.substr(at + 12, 40);
    // Clients pair a certificate with its private key by this ID, so it has to be the same on all
    // three. The count of 3 includes the line the ID was taken from.
    EXPECT_EQ(Count(out, "ID:         " + id), 3u) << out;
}

TEST_F(ClientsTest, P11toolListsTheSameObjects) {
    MakeToken();
    int status = -1;
    // The provider option makes p11tool load this module instead of those set up on the system.
    std::string provider = std::string("p11tool --provider '") + QZ_MODULE_PATH + "' ";
    std::string out = RunClient(provider + "--list-all", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(Count(out, "Type: X.509 Certificate"), 1u) << out;
    EXPECT_EQ(Count(out, "Type: Public key (RSA-1024)"), 1u) << out;
    EXPECT_EQ(Count(out, "Type: Data"), 1u) << out;
    EXPECT_EQ(Count(out, "Type: Private key"), 0u) << out;
    EXPECT_NE(out.find("Label: QZ_PKCS11_1"), std::string::npos) << out;
    // GNUTLS_PIN hands over the PIN without a prompt, which would have nobody to answer it. In the
    // token URI %20 stands for the space in "Listed token".
    out = RunClient("GNUTLS_PIN=1234 " + provider + "--login --list-all 'pkcs11:token=Listed%20token'",
                    &status);
    ASSERT_EQ(status, 0) << out;
    // The private key tells its size and how it is kept; no object is a
    // trust anchor.
    EXPECT_EQ(Count(out, "Type: Private key (RSA-1024)"), 1u) << out;
    EXPECT_NE(out.find("Flags: CKA_PRIVATE; CKA_NEVER_EXTRACTABLE; CKA_SENSITIVE;"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("CKA_TRUSTED"), std::string::npos) << out;
}

TEST_F(ClientsTest, PyKcs11ListsTheSameObjects) {
    MakeToken();
    std::string script = directory + "/list.py";
    // The stream is a temporary, so the script is written out and closed at the end of this
    // statement, before Python reads it. The script lists the objects twice in one session, before
    // and after the login, and the tags "public" and "user" tell the two listings apart. A label
    // may arrive as a string or as a list of bytes, and the script takes both.
    std::ofstream(script)
        << "import sys, PyKCS11\n"
           "lib = PyKCS11.PyKCS11Lib()\n"
           "lib.load(sys.argv[1])\n"
           "slot = lib.getSlotList(tokenPresent=True)[0]\n"
           "session = lib.openSession(slot)\n"
           "def show(tag):\n"
           "    for o in session.findObjects():\n"
           "        kind, label = session.getAttributeValue(o, [PyKCS11.CKA_CLASS, PyKCS11.CKA_LABEL])\n"
           "        text = label if isinstance(label, str) else bytes(label or []).decode()\n"
           "        print(tag, PyKCS11.CKO[kind], text)\n"
           "show('public')\n"
           "session.login('1234')\n"
           "show('user')\n";
    int status = -1;
    std::string out =
        RunClient(std::string("/usr/bin/python3 '") + script + "' '" + QZ_MODULE_PATH + "'", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("public CKO_CERTIFICATE QZ_PKCS11_1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("public CKO_DATA Hello\n"), std::string::npos) << out;
    // The tag matters here: the same key type must be missing under "public" and present under
    // "user".
    EXPECT_EQ(out.find("public CKO_PRIVATE_KEY"), std::string::npos) << out;
    EXPECT_NE(out.find("user CKO_PRIVATE_KEY QZ_PKCS11_1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("user CKO_PUBLIC_KEY"), std::string::npos) << out;
}

TEST_F(SigningClientsTest, Pkcs11ToolSignsADigestInfoThatOpensslVerifies) {
    int status = -1;
    // RSA-PKCS pads and signs its input as it stands, without hashing it. That is why the input is
    // the DigestInfo made in SetUp and not the data file.
    std::string out = Pkcs11Tool(
        "--login --pin 1234 --sign -m RSA-PKCS -i " + In("digestinfo") + " -o " + In("signature"), &status);
    ASSERT_EQ(status, 0) << out;
    // The public key comes from the certificate read off the token, so success also shows that the
    // certificate and the private key belong together.
    out = RunClient("openssl pkeyutl -verify -pubin -inkey " + In("public.pem") + " -in " + In("digestinfo") +
                        " -sigfile " + In("signature"),
                    &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
}

TEST_F(SigningClientsTest, Pkcs11ToolGeneratesAKeyPairThatSigns) {
    // The new pair replaces container 1's; the next process finds it there,
    // under the container's private key object, and signs with it.
    int status = -1;
    // The label "fresh" is not what the signing below asks for; the private key is still found as
    // QZ_PKCS11_1.
    std::string out =
        Pkcs11Tool("--login --pin 1234 --keypairgen --key-type rsa:2048 --label fresh", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Key pair generated:"), std::string::npos) << out;
    out = Pkcs11Tool("-O --type pubkey", &status);
    size_t at = out.find("ID:         ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string id = out.substr(at + 12, 40);
    // The public key is read by the ID just listed, so the check below uses the key the token
    // holds now and not the one SetUp saved.
    out = Pkcs11Tool("--read-object --type pubkey --id " + id + " -o " + In("fresh.der"), &status);
    ASSERT_EQ(status, 0) << out;
    out = Pkcs11Tool("--login --pin 1234 --sign -m RSA-PKCS --label QZ_PKCS11_1 -i " + In("digestinfo") +
                         " -o " + In("fresh.sig"),
                     &status);
    ASSERT_EQ(status, 0) << out;
    out = RunClient("openssl pkeyutl -verify -pubin -keyform DER -inkey " + In("fresh.der") + " -in " +
                        In("digestinfo") + " -sigfile " + In("fresh.sig"),
                    &status);
    EXPECT_EQ(status, 0) << out;
    // It is a new key: the certificate's key does not verify the signature.
    out = RunClient("openssl pkeyutl -verify -pubin -inkey " + In("public.pem") + " -in " + In("digestinfo") +
                        " -sigfile " + In("fresh.sig"),
                    &status);
    // The input and signature are the ones that the new key has just verified, so only the
    // different key can make this fail.
    EXPECT_NE(status, 0) << out;
}

TEST_F(SigningClientsTest, OpensslEngineSignsAndOpensslVerifies) {
    int status = -1;
    // The environment variable tells the engine which module to load, and the URI picks the key
    // and carries the PIN, so nothing prompts. If the client hangs, timeout ends it after 60
    // seconds with a nonzero status, and the next check fails. Here openssl is given the data file
    // itself, not a prepared DigestInfo.
    std::string out =
        RunClient(std::string("PKCS11_MODULE_PATH='") + QZ_MODULE_PATH +
                      "' timeout 60 openssl dgst -sha256 -engine pkcs11 -keyform engine -sign "
                      "'pkcs11:token=Signing%20token;object=QZ_PKCS11_1;type=private;pin-value=1234' -out " +
                      In("engine.sig") + " " + In("data"),
                  &status);
    ASSERT_EQ(status, 0) << out;
    out = RunClient("openssl dgst -sha256 -verify " + In("public.pem") + " -signature " + In("engine.sig") +
                        " " + In("data"),
                    &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
}

TEST_F(SigningClientsTest, PyKcs11SignsAskingForTheLengthFirst) {
    std::string script = directory + "/sign.py";
    // The login has to come before the search, since the private key is not visible without it.
    // The arguments are the module, the file to sign and the file for the signature, in that
    // order.
    std::ofstream(script) << "import sys, PyKCS11\n"
                             "lib = PyKCS11.PyKCS11Lib()\n"
                             "lib.load(sys.argv[1])\n"
                             "session = lib.openSession(lib.getSlotList(tokenPresent=True)[0])\n"
                             "session.login('1234')\n"
                             "key = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])[0]\n"
                             "data = open(sys.argv[2], 'rb').read()\n"
                             "signature = session.sign(key, data, PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS))\n"
                             "open(sys.argv[3], 'wb').write(bytes(signature))\n";
    int status = -1;
    std::string out = RunClient("/usr/bin/python3 '" + script + "' '" + QZ_MODULE_PATH + "' " +
                                    In("digestinfo") + " " + In("python.sig"),
                                &status);
    ASSERT_EQ(status, 0) << out;
    out = RunClient("openssl pkeyutl -verify -pubin -inkey " + In("public.pem") + " -in " + In("digestinfo") +
                        " -sigfile " + In("python.sig"),
                    &status);
    EXPECT_EQ(status, 0) << out;
    // PyKCS11 asked for the length with a null buffer, then signed.
    std::string trace = Trace();
    // The length 51 is the 19-byte DigestInfo prefix from SetUp plus the 32 bytes of the SHA-256
    // digest.
    EXPECT_NE(trace.find("C_Sign() begin.\nhSession: 1  ulDataLen: 51  pSignature: (nil)\n"),
              std::string::npos);
    // A signature is as long as the modulus: 2048 bits are 256 bytes.
    EXPECT_NE(trace.find("C_Sign(): signature length: 256.\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ClientsTest, Pkcs11ToolListsTheMechanismsWithWhatTheyDo) {
    MakeToken();
    int status = -1;
    std::string out = Pkcs11Tool("-M", &status);
    ASSERT_EQ(status, 0) << out;
    // Each entry is matched from its leading spaces to its newline, so an added or missing flag
    // fails the test. The spaces also keep "RSA-PKCS," from matching inside "SHA1-RSA-PKCS,". A
    // mechanism that the tool has no name for is printed as mechtype- with its number.
    for (const char *line : {
             "  RSA-PKCS-KEY-PAIR-GEN, keySize={1024,2048}, hw, generate_key_pair\n",
             "  RSA-PKCS, keySize={1024,2048}, hw, encrypt, sign, verify, verify_recover\n",
             "  SHA1-RSA-PKCS, keySize={1024,2048}, hw, sign, verify\n",
             "  SHA256-RSA-PKCS, keySize={1024,2048}, hw, sign, verify\n",
             "  SHA384-RSA-PKCS, keySize={1024,2048}, hw, sign, verify\n",
             "  SHA512-RSA-PKCS, keySize={1024,2048}, hw, sign, verify\n",
             "  SHA-1, hw, digest\n",
             "  SHA256, hw, digest\n",
             "  mechtype-0x80000110, keySize={16,16}, hw, generate\n",
             "  mechtype-0x80000141, keySize={16,16}, hw, encrypt, decrypt\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.find("ECDSA,"), std::string::npos) << out;
    // The word "encrypt" does not contain "decrypt", so the RSA-PKCS line adds nothing here. It
    // would make the count 5 if RSA decryption were ever offered.
    EXPECT_EQ(Count(out, "decrypt"), 4u) << out;     // the two modes of SM1 and of SM4 only
    // The newline keeps "generate_key_pair" out of this count.
    EXPECT_EQ(Count(out, "generate\n"), 2u) << out;  // the SM1 and SM4 key generators
}

TEST_F(SigningClientsTest, Pkcs11ToolSignsWithSha256RsaPkcsWhatOpensslVerifies) {
    int status = -1;
    // This mechanism takes the data itself and hashes it as part of signing, unlike RSA-PKCS,
    // which needs the DigestInfo.
    std::string out = Pkcs11Tool(
        "--login --pin 1234 --sign -m SHA256-RSA-PKCS -i " + In("data") + " -o " + In("sha256.sig"), &status);
    ASSERT_EQ(status, 0) << out;
    out = RunClient("openssl dgst -sha256 -verify " + In("public.pem") + " -signature " + In("sha256.sig") +
                        " " + In("data"),
                    &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
    // pkcs11-tool verifies it with the token's public key as well.
    out = Pkcs11Tool("--verify -m SHA256-RSA-PKCS --label QZ_PKCS11_1 -i " + In("data") +
                         " --signature-file " + In("sha256.sig"),
                     &status);
    // The verifying run has no login, so the public key must be usable without the PIN.
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Signature is valid"), std::string::npos) << out;
}

TEST_F(SigningClientsTest, Pkcs11ToolTestRunsItsChecks) {
    int status = -1;
    std::string out = Pkcs11Tool("--test --login --pin 1234", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No errors"), std::string::npos) << out;
    // The search minds upper and lower case, so the wanted "No errors" does not match "ERR".
    EXPECT_EQ(out.find("ERR"), std::string::npos) << out;
    // The four spaces before "RSA-PKCS: OK" keep it from being found inside the SHA256-RSA-PKCS
    // line, so each check must have its own line.
    for (const char *check : {"  SHA-1: OK\n", "  SHA256: OK\n", "    RSA-PKCS: OK\n",
                              "    SHA256-RSA-PKCS: OK\n", "  seems to be OK\n"})
        EXPECT_NE(out.find(check), std::string::npos) << check << "\n" << out;
    EXPECT_EQ(out.find("can't be used for signature"), std::string::npos) << out;
}

}  // namespace
