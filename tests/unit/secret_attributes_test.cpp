// The secret attributes (base/secret_attributes.h): the table's rows and
// lookups, and that what the attribute reads withhold is what the trace
// hides. The two sides are also checked by what they do, over a range of
// attribute types and every class, so a secret added to one side alone
// fails here.
#include "base/secret_attributes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/trace.h"
#include "objects/attribute_list.h"
#include "tests/common/test_helpers.h"

namespace {

// Every class Cryptoki names, and the first vendor class.
const CK_OBJECT_CLASS kClasses[] = {CKO_DATA,       CKO_CERTIFICATE,   CKO_PUBLIC_KEY,        CKO_PRIVATE_KEY,
                                    CKO_SECRET_KEY, CKO_HW_FEATURE,    CKO_DOMAIN_PARAMETERS, CKO_MECHANISM,
                                    CKO_OTP_KEY,    CKO_VENDOR_DEFINED};

// The attribute types tried: every type up to 0x1000 (the plain types
// Cryptoki names lie below), the array types, the first vendor types and
// the table's own.
std::vector<CK_ATTRIBUTE_TYPE> TypesTried() {
    std::set<CK_ATTRIBUTE_TYPE> types;
    for (CK_ATTRIBUTE_TYPE type = 0; type <= 0x1000; type++) types.insert(type);
    for (CK_ATTRIBUTE_TYPE type : {CKA_WRAP_TEMPLATE, CKA_UNWRAP_TEMPLATE, CKA_DERIVE_TEMPLATE,
                                   CKA_ALLOWED_MECHANISMS, CKA_VENDOR_DEFINED, CKA_VENDOR_DEFINED + 1})
        types.insert(type);
    const SECRET_ATTRIBUTE_VIEW table = SecretAttributeTable();
    for (unsigned long i = 0; i < table.count; i++) types.insert(table.rows[i].type);
    return std::vector<CK_ATTRIBUTE_TYPE>(types.begin(), types.end());
}

// A stand-in value; nothing secret.
CK_BYTE kStoredValue[4] = {0xA5, 0x5A, 0xC3, 0x3C};

// What C_GetAttributeValue's rule answers for the value an object of the
// class holds for the type.
CK_RV ReadHeldValue(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass, CK_ULONG *length) {
    CK_ATTRIBUTE held = {type, kStoredValue, sizeof kStoredValue};
    const ATTRIBUTE_LIST list = {&held, 1};  // read only, never released
    CK_BYTE buffer[16] = {};
    CK_ATTRIBUTE query = {type, buffer, sizeof buffer};
    CK_RV rv = GetAttributeValues(&list, objectClass, &query, 1);
    *length = query.ulValueLen;
    return rv;
}

// Whether C_GetAttributeValue's rule withholds the value an object of the
// class holds for the type: sensitive, or no attribute of the class.
bool WithheldByReads(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS objectClass) {
    CK_ULONG length = 0;
    CK_RV rv = ReadHeldValue(type, objectClass, &length);
    return (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) &&
           length == CK_UNAVAILABLE_INFORMATION;
}

bool SecretIn(const SECRET_ATTRIBUTE_ENTRY &row, CK_OBJECT_CLASS objectClass) {
    return row.scope == SECRET_IN_EVERY_CLASS || objectClass == CKO_SECRET_KEY ||
           objectClass == CKO_PRIVATE_KEY;
}

// The key classes a row marks as holding its value as part of a sensitive key.
bool SensitiveIn(const SECRET_ATTRIBUTE_ENTRY &row, CK_OBJECT_CLASS objectClass) {
    return (objectClass == CKO_PRIVATE_KEY && row.sensitiveInPrivateKeys) ||
           (objectClass == CKO_SECRET_KEY && row.sensitiveInSecretKeys);
}

TEST(SecretAttributes, RowsAreUniqueAndTheLookupsFollowThem) {
    const SECRET_ATTRIBUTE_VIEW table = SecretAttributeTable();
    const std::map<CK_ATTRIBUTE_TYPE, SECRET_SCOPE> expected = {
        {CKA_VALUE, SECRET_IN_KEYS},
        {CKA_PRIVATE_EXPONENT, SECRET_IN_EVERY_CLASS},
        {CKA_PRIME_1, SECRET_IN_EVERY_CLASS},
        {CKA_PRIME_2, SECRET_IN_EVERY_CLASS},
        {CKA_EXPONENT_1, SECRET_IN_EVERY_CLASS},
        {CKA_EXPONENT_2, SECRET_IN_EVERY_CLASS},
        {CKA_COEFFICIENT, SECRET_IN_EVERY_CLASS},
    };
    // The private components are a sensitive private key's; CKA_VALUE is a
    // sensitive secret key's and an EC private key's.
    const std::map<CK_ATTRIBUTE_TYPE, std::set<CK_OBJECT_CLASS>> sensitiveIn = {
        {CKA_VALUE, {CKO_PRIVATE_KEY, CKO_SECRET_KEY}},
        {CKA_PRIVATE_EXPONENT, {CKO_PRIVATE_KEY}},
        {CKA_PRIME_1, {CKO_PRIVATE_KEY}},
        {CKA_PRIME_2, {CKO_PRIVATE_KEY}},
        {CKA_EXPONENT_1, {CKO_PRIVATE_KEY}},
        {CKA_EXPONENT_2, {CKO_PRIVATE_KEY}},
        {CKA_COEFFICIENT, {CKO_PRIVATE_KEY}},
    };
    ASSERT_EQ(table.count, expected.size());
    std::set<CK_ATTRIBUTE_TYPE> seen;
    for (unsigned long i = 0; i < table.count; i++) {
        const SECRET_ATTRIBUTE_ENTRY &row = table.rows[i];
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << row.type);
        EXPECT_TRUE(seen.insert(row.type).second) << "type twice";
        EXPECT_TRUE(row.scope == SECRET_IN_EVERY_CLASS || row.scope == SECRET_IN_KEYS);
        ASSERT_EQ(expected.count(row.type), 1u);
        EXPECT_EQ(row.scope, expected.at(row.type));
        std::set<CK_OBJECT_CLASS> sensitiveClasses;
        for (CK_OBJECT_CLASS objectClass : kClasses)
            if (SensitiveIn(row, objectClass)) sensitiveClasses.insert(objectClass);
        EXPECT_EQ(sensitiveClasses, sensitiveIn.at(row.type));
        EXPECT_TRUE(IsSecretInSomeClass(row.type));
        for (CK_OBJECT_CLASS objectClass : kClasses) {
            EXPECT_EQ(IsSecretAttribute(row.type, objectClass), SecretIn(row, objectClass))
                << "class 0x" << objectClass;
            const bool sensitive = SensitiveIn(row, objectClass);
            const CK_RV answer = sensitive ? CKR_ATTRIBUTE_SENSITIVE : CKR_ATTRIBUTE_TYPE_INVALID;
            EXPECT_CKR(answer, WithheldReadResult(row.type, objectClass)) << "class 0x" << objectClass;
            if (!SecretIn(row, objectClass)) continue;
            CK_ULONG length = 0;
            EXPECT_CKR(answer, ReadHeldValue(row.type, objectClass, &length)) << "class 0x" << objectClass;
        }
    }
    for (CK_ATTRIBUTE_TYPE type : TypesTried()) {
        if (seen.count(type) != 0) continue;
        EXPECT_FALSE(IsSecretInSomeClass(type)) << std::hex << type;
        for (CK_OBJECT_CLASS objectClass : kClasses)
            EXPECT_FALSE(IsSecretAttribute(type, objectClass))
                << std::hex << type << " class " << objectClass;
    }
}

// The trace written to a file of a new temporary directory while the test
// runs; the environment it changes is put back afterwards.
class SecretAttributesTraceTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qz-secret-attributes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        configPath_ = directory_ + "/qz-pkcs11.conf";
        tracePath_ = directory_ + "/trace.log";
        std::ofstream(configPath_) << "trace_log = " << tracePath_ << "\n";
        Save("QZ_PKCS11_CONF", configPath_);
        Save("XDG_STATE_HOME", directory_);
        ASSERT_TRUE(LoadSettings()) << Settings().fault;
        ASSERT_EQ(std::string(Settings().traceLog), tracePath_);
    }

    void TearDown() override {
        // The settings keep naming the removed file: nothing else in this
        // program traces, and a trace that cannot be written changes nothing.
        for (const auto &[name, value] : saved_) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        unlink(tracePath_.c_str());
        unlink(configPath_.c_str());
        if (!directory_.empty()) rmdir(directory_.c_str());
    }

    // The dump of a template holding every type with a value, one entry per
    // type: whether the entry showed its value.
    std::map<CK_ATTRIBUTE_TYPE, bool> ValuesDumped(const std::vector<CK_ATTRIBUTE_TYPE> &types) {
        std::vector<CK_ATTRIBUTE> dumped;
        for (CK_ATTRIBUTE_TYPE type : types) dumped.push_back({type, kStoredValue, sizeof kStoredValue});
        unlink(tracePath_.c_str());
        TraceTemplate(dumped.data(), dumped.size(), TRACE_WITH_VALUES);
        std::ifstream in(tracePath_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string trace = text.str();
        std::map<CK_ATTRIBUTE_TYPE, bool> shown;
        size_t at = trace.find("\ttemplate ");
        for (size_t i = 0; i < types.size(); i++) {
            if (at == std::string::npos) {
                ADD_FAILURE() << "the dump ends before entry " << i;
                break;
            }
            size_t next = trace.find("\ttemplate ", at + 1);
            const std::string entry = trace.substr(at, next == std::string::npos ? next : next - at);
            char typeLine[64];
            snprintf(typeLine, sizeof typeLine, "\ttype: 0x%lx\n", static_cast<unsigned long>(types[i]));
            EXPECT_NE(entry.find(typeLine), std::string::npos) << "entry " << i;
            shown[types[i]] = entry.find("\tvalue:") != std::string::npos;
            at = next;
        }
        return shown;
    }

private:
    void Save(const char *name, const std::string &value) {
        const char *old = getenv(name);
        saved_[name] = {old != nullptr, old != nullptr ? old : ""};
        setenv(name, value.c_str(), 1);
    }

    std::string directory_, configPath_, tracePath_;
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST_F(SecretAttributesTraceTest, WhatAnyClassWithholdsTheTraceHides) {
    const std::vector<CK_ATTRIBUTE_TYPE> types = TypesTried();
    const std::map<CK_ATTRIBUTE_TYPE, bool> shown = ValuesDumped(types);
    ASSERT_EQ(shown.size(), types.size());
    unsigned long withheldSomewhere = 0;
    for (CK_ATTRIBUTE_TYPE type : types) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << type);
        const bool hidden = !shown.at(type);
        bool withheld = false;
        for (CK_OBJECT_CLASS objectClass : kClasses) {
            const bool here = WithheldByReads(type, objectClass);
            EXPECT_EQ(here, IsSecretAttribute(type, objectClass)) << "class 0x" << std::hex << objectClass;
            // The trace does not know the class: a value withheld from an
            // object of any class never reaches it.
            if (here) {
                EXPECT_TRUE(hidden) << "withheld from class 0x" << std::hex << objectClass;
            }
            withheld = withheld || here;
        }
        // And the trace hides no more than that.
        EXPECT_EQ(hidden, withheld);
        EXPECT_EQ(hidden, IsSecretInSomeClass(type));
        if (withheld) withheldSomewhere++;
    }
    EXPECT_EQ(withheldSomewhere, SecretAttributeTable().count);
}

}  // namespace
