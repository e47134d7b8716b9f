// C_GenerateKey of SM1 and SM4 keys: the value comes from the device's
// generator and stays in the module's memory, the key ciphers as a created
// one does, the template is checked before the device is asked, and no later
// initialisation finds the key.
#include <functional>
#include <vector>

#include "cipher_fixture.h"

namespace {

using test_helpers::Hex;

// Every device function, by name, for counting all the calls the module made.
#define QZ_DEVICE_FUNCTION_NAME(name, params) #name,
// The names come from the function list itself, so a function added there is counted without a
// change here.
const char *const kDeviceFunctions[] = {SKF_FUNCTION_LIST(QZ_DEVICE_FUNCTION_NAME)};
#undef QZ_DEVICE_FUNCTION_NAME

// Two whole blocks and a one-block IV: the ciphers pad nothing, so other data lengths would be
// refused.
const std::string data32 = "thirty-two bytes of plain text!!", iv = "initial vector!!";

class CipherKeyGenerationTest : public BlockCipherTest {
protected:
    // Only the difference between two sums means anything, as the fixture's own set-up may already
    // have called the device.
    ULONG DeviceCalls() {
        ULONG calls = 0;
        for (const char *function : kDeviceFunctions) calls += device.callCount(function);
        return calls;
    }
    // The vector is copied, but its entries still point at the caller's variables, which must
    // outlive the call. An empty vector becomes a null template with a count of 0.
    CK_RV Generate(std::vector<CK_ATTRIBUTE> attributes, CK_OBJECT_HANDLE *key,
                   CK_VOID_PTR parameter = nullptr, CK_ULONG parameterLen = 0) {
        CK_MECHANISM mechanism = {GetParam().keyGen, parameter, parameterLen};
        return p11->C_GenerateKey(session, &mechanism, attributes.empty() ? nullptr : attributes.data(),
                                  attributes.size(), key);
    }
    std::vector<CK_OBJECT_HANDLE> SecretKeys() { return FindClass(session, CKO_SECRET_KEY); }
};

// One key comes from an empty template and one from a template that spells out permitted values;
// both must pass the same checks.
TEST_P(CipherKeyGenerationTest, AGeneratedKeyEncryptsAndDecrypts) {
    CK_MECHANISM_INFO info;
    ASSERT_CKR(CKR_OK, p11->C_GetMechanismInfo(1, GetParam().keyGen, &info));
    // Equality, not a bit test: the mechanism must not claim any further use, such as encryption.
    EXPECT_EQ(info.flags, CKF_HW | CKF_GENERATE);
    EXPECT_EQ(info.ulMinKeySize, 16u);
    EXPECT_EQ(info.ulMaxKeySize, 16u);
    CK_BBOOL no = CK_FALSE;
    CK_ULONG sixteen = 16;
    std::string label = "generated";
    CK_OBJECT_HANDLE first = 0, second = 0;
    // Taken just before the two generations, so that earlier draws do not count.
    const ULONG randoms = device.callCount("SKF_GenRandom");
    ASSERT_CKR(CKR_OK, Generate({}, &first));
    ASSERT_CKR(CKR_OK, Generate({{CKA_TOKEN, &no, 1},
                                 {CKA_VALUE_LEN, &sixteen, sizeof sixteen},
                                 {CKA_LABEL, label.data(), label.size()}},
                                &second));
    EXPECT_EQ(device.callCount("SKF_GenRandom"), randoms + 2) << "each value comes from the device";
    EXPECT_EQ(Attribute(session, second, CKA_LABEL), label);
    CK_RV rv;
    std::string encrypted[2];
    for (CK_OBJECT_HANDLE key : {first, second}) {
        // What the key is, and that its value is never shown.
        EXPECT_EQ(UlongAttribute(session, key, CKA_CLASS), CKO_SECRET_KEY);
        EXPECT_EQ(UlongAttribute(session, key, CKA_KEY_TYPE), GetParam().keyType);
        EXPECT_EQ(UlongAttribute(session, key, CKA_VALUE_LEN), 16u);
        EXPECT_EQ(UlongAttribute(session, key, CKA_KEY_GEN_MECHANISM), GetParam().keyGen);
        for (CK_ATTRIBUTE_TYPE type : {CKA_LOCAL, CKA_SENSITIVE, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE})
            EXPECT_EQ(Hex(Attribute(session, key, type)), "01") << type;
        for (CK_ATTRIBUTE_TYPE type : {CKA_TOKEN, CKA_EXTRACTABLE})
            EXPECT_EQ(Hex(Attribute(session, key, type)), "00") << type;
        // Only the code matters here; the returned bytes are dropped.
        Attribute(session, key, CKA_VALUE, &rv);
        EXPECT_CKR(CKR_ATTRIBUTE_SENSITIVE, rv);
        // The empty string selects ECB and the real IV selects CBC.
        for (const std::string &modeIv : {std::string(), iv}) {
            const CK_MECHANISM_TYPE mechanism = modeIv.empty() ? GetParam().ecb : GetParam().cbc;
            std::string out = Crypt(session, mechanism, modeIv, key, data32, true, &rv);
            ASSERT_CKR(CKR_OK, rv);
            EXPECT_EQ(out.size(), 32u);
            EXPECT_NE(out, data32);
            // The test never learns the key's value, so it cannot compare with the host's
            // computation; a round trip and a changed text stand in for that.
            EXPECT_EQ(Crypt(session, mechanism, modeIv, key, out, false, &rv), data32);
            EXPECT_CKR(CKR_OK, rv);
            // ECB output depends on the key and the data alone, so different outputs for the same
            // data prove different keys. The comparison after the loop relies on this.
            if (modeIv.empty()) encrypted[key == first ? 0 : 1] = out;
        }
    }
    EXPECT_NE(Hex(encrypted[0]), Hex(encrypted[1])) << "two generations made the same key";
    // The other cipher does not take the key.
    CK_MECHANISM other = {GetParam().keyType == CKK_SM1 ? CKM_SM4_ECB : CKM_SM1_ECB, nullptr, 0};
    EXPECT_CKR(CKR_KEY_TYPE_INCONSISTENT, p11->C_EncryptInit(session, &other, first));
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_KEY), 0u);
}

// Each refusal comes before the device is asked: no device call, no object,
// no handle.
TEST_P(CipherKeyGenerationTest, TemplatesTheKeyCannotMeetAreRefused) {
    // The templates below hold pointers to these variables, so they have to stay in scope until
    // the last case has run.
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY, data = CKO_DATA, privateKey = CKO_PRIVATE_KEY;
    CK_KEY_TYPE own = GetParam().keyType, other = own == CKK_SM1 ? CKK_SM4 : CKK_SM1, aes = CKK_AES;
    CK_ULONG sixteen = 16, twentyFour = 24;
    CK_BBOOL yes = CK_TRUE, two = 2;
    CK_BYTE value[16] = {1, 2, 3}, modulus[4] = {0xC1};
    CK_BYTE parameter[16] = {0};
    const struct {
        const char *what;
        std::vector<CK_ATTRIBUTE> attributes;
        CK_RV expected;
        // The default lets every case but the last leave this out.
        bool withParameter = false;
    } cases[] = {
        {"a value", {{CKA_VALUE, value, sizeof value}}, CKR_TEMPLATE_INCONSISTENT},
        {"a value with a length of 16",
         {{CKA_VALUE_LEN, &sixteen, sizeof sixteen}, {CKA_VALUE, value, sizeof value}},
         CKR_TEMPLATE_INCONSISTENT},
        {"a length of 24", {{CKA_VALUE_LEN, &twentyFour, sizeof twentyFour}}, CKR_TEMPLATE_INCONSISTENT},
        {"a length that is no CK_ULONG", {{CKA_VALUE_LEN, &sixteen, 1}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"the data class", {{CKA_CLASS, &data, sizeof data}}, CKR_TEMPLATE_INCONSISTENT},
        {"the private key class", {{CKA_CLASS, &privateKey, sizeof privateKey}}, CKR_TEMPLATE_INCONSISTENT},
        {"the other cipher's key type", {{CKA_KEY_TYPE, &other, sizeof other}}, CKR_TEMPLATE_INCONSISTENT},
        {"an AES key", {{CKA_KEY_TYPE, &aes, sizeof aes}}, CKR_TEMPLATE_INCONSISTENT},
        {"a type named twice",
         {{CKA_KEY_TYPE, &own, sizeof own}, {CKA_KEY_TYPE, &own, sizeof own}},
         CKR_TEMPLATE_INCONSISTENT},
        {"a type of another class", {{CKA_MODULUS, modulus, sizeof modulus}}, CKR_ATTRIBUTE_TYPE_INVALID},
        {"a token key",
         {{CKA_CLASS, &secret, sizeof secret}, {CKA_TOKEN, &yes, 1}},
         CKR_TEMPLATE_INCONSISTENT},
        {"CKA_TOKEN neither true nor false", {{CKA_TOKEN, &two, 1}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a mechanism parameter", {}, CKR_MECHANISM_PARAM_INVALID, true},
    };
    const size_t objects = Find(session).size();
    const ULONG open = device.openHandles(SOFTSKF_HANDLE_ALL);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Counted afresh for each case and compared before Find runs again, so that device calls
        // Find may make are not blamed on the refusal.
        const ULONG calls = DeviceCalls();
        // Preset to the invalid handle, so a handle given out despite the refusal would show.
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        EXPECT_CKR(c.expected, c.withParameter ? Generate(c.attributes, &key, parameter, sizeof parameter)
                                               : Generate(c.attributes, &key));
        EXPECT_EQ(key, CK_INVALID_HANDLE);
        EXPECT_EQ(DeviceCalls(), calls) << "the device was asked";
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), open);
        EXPECT_EQ(Find(session).size(), objects);
    }
    // The trace ends the refused call with its code, and names no key handle.
    ClearTrace();
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT, Generate({{CKA_TOKEN, &yes, 1}}, &key));
    const std::string trace = Trace();
    EXPECT_NE(trace.find("C_GenerateKey() end.[TEMPLATE INCONSISTENT]"), std::string::npos) << trace;
    // This holds only because the trace was cleared after the cases above; earlier calls could
    // have left the words in it.
    EXPECT_EQ(trace.find("key handle"), std::string::npos) << trace;
}

// A generator that fails makes nothing: the device's code, no object, no
// row of the secret-key table taken; a full table refuses the key after the
// value is drawn, and a destroyed key gives its row back.
TEST_P(CipherKeyGenerationTest, AFailedGenerationLeavesNothing) {
    const size_t objects = Find(session).size();
    const ULONG open = device.openHandles(SOFTSKF_HANDLE_ALL);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    // The failure is armed for one call, so the generations further down succeed.
    device.failCall("SKF_GenRandom", 1, SAR_FAIL);
    EXPECT_CKR(CKR_DEVICE_ERROR, Generate({}, &key));
    EXPECT_EQ(key, CK_INVALID_HANDLE);
    EXPECT_EQ(Find(session).size(), objects);
    // At most, not equal: the failure may close a handle that was open before, but must not leave
    // another one open.
    EXPECT_LE(device.openHandles(SOFTSKF_HANDLE_ALL), open);
    // As many keys as the table has rows. Had the failed generation kept a row, only 31 would be
    // free and the last ASSERT in the loop would fail.
    std::vector<CK_OBJECT_HANDLE> keys(32);
    for (CK_OBJECT_HANDLE &made : keys) ASSERT_CKR(CKR_OK, Generate({}, &made));
    EXPECT_CKR(CKR_DEVICE_MEMORY, Generate({}, &key));
    // 32 more and not 33: the key refused by the full table left no object behind.
    EXPECT_EQ(Find(session).size(), objects + 32);
    // A row from the middle, so the next generation has to find a gap and not just the end of the
    // table.
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, keys[7]));
    ASSERT_CKR(CKR_OK, Generate({}, &keys[7]));
    CK_RV rv;
    // Ciphering with the key shows that the reused row holds a working value, not merely that a
    // handle was given.
    EXPECT_EQ(Crypt(session, GetParam().ecb, "", keys[7], data32, true, &rv).size(), 32u);
    EXPECT_CKR(CKR_OK, rv);
}

// The key lives in this process's memory only: the token holds nothing of
// it, and after C_Finalize a new initialisation finds no such key.
TEST_P(CipherKeyGenerationTest, ANewInitialisationFindsNoGeneratedKey) {
    // Kept as text and compared twice below: while the keys exist, and after the module has
    // started again.
    const std::string tokenBefore = Softskf({"list", "DEV1"}).out;
    CK_OBJECT_HANDLE key = 0, other = 0;
    ASSERT_CKR(CKR_OK, Generate({}, &key));
    // Generate is tied to the parameter's cipher, so the second key is made by a direct call; the
    // test thus covers a key of each cipher in one run.
    CK_MECHANISM otherGenerator = {GetParam().keyType == CKK_SM1 ? CKM_SM4_KEY_GEN : CKM_SM1_KEY_GEN, nullptr,
                                   0};
    ASSERT_CKR(CKR_OK, p11->C_GenerateKey(session, &otherGenerator, nullptr, 0, &other));
    // Shows that the search does find generated keys; without it, the empty result after the
    // restart would prove little.
    EXPECT_EQ(SecretKeys().size(), 2u);
    EXPECT_EQ(Softskf({"list", "DEV1"}).out, tokenBefore);
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    // C_Finalize ended the old session, and SecretKeys searches through `session`, so the new
    // handle must be stored there first.
    session = Open(CKF_RW_SESSION);
    EXPECT_TRUE(SecretKeys().empty());
    EXPECT_EQ(Softskf({"list", "DEV1"}).out, tokenBefore);
}

// Runs each test once per entry of kBlockCiphers, with the cipher's name as suffix, such as /Sm1
// or /Sm4.
INSTANTIATE_TEST_SUITE_P(Ciphers, CipherKeyGenerationTest, ::testing::ValuesIn(kBlockCiphers),
                         BlockCipherName);

}  // namespace
