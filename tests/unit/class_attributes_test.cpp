// The invariants of the tables of the attributes of each class
// (objects/class_attributes.h): one row per class of the class table and
// per type its type tables know, no type twice in a row, and every
// attribute the module's own objects carry belongs to their class.
#include "objects/class_attributes.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "base/secret_attributes.h"
#include "objects/object_classes.h"

namespace {

// Both tables are walked with one index, so a class missing, added or moved in either of them
// fails here. The order of the rows is part of what is checked, not just their content.
TEST(ClassAttributes, OneRowPerClassOfTheClassTableInItsOrder) {
    const CLASS_ATTRIBUTES_VIEW rows = ClassAttributesTable();
    const CLASS_TABLE_VIEW classes = ClassTable();
    // This has to stop the test: the loop uses the same index for both tables, and with unequal
    // counts it would read past the end of the shorter one.
    ASSERT_EQ(rows.count, classes.count);
    for (unsigned long i = 0; i < rows.count; i++) {
        SCOPED_TRACE(testing::Message() << "class " << rows.rows[i].objectClass);
        EXPECT_EQ(rows.rows[i].objectClass, classes.rows[i].key);
        // Every class has CKA_CLASS and the storage attributes; no type twice.
        std::set<CK_ATTRIBUTE_TYPE> seen;
        // A null entry is an unused slot and is skipped rather than taken as the end, so sets
        // behind it are still checked. Since `seen` spans all the sets of the row, a type listed
        // in two different sets fails just like one listed twice in the same set.
        for (const ATTRIBUTE_TYPE_SET *set : rows.rows[i].sets) {
            if (set == nullptr) continue;
            for (unsigned long k = 0; k < set->count; k++)
                EXPECT_TRUE(seen.insert(set->types[k]).second)
                    << "type twice: 0x" << std::hex << set->types[k];
        }
        // `seen` is a set, so its count is 0 or 1; what this finds is a missing type, as repeated
        // ones have already failed above.
        for (CK_ATTRIBUTE_TYPE type : {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL})
            EXPECT_EQ(seen.count(type), 1u) << std::hex << type;
        // CKA_CLASS in typeAttribute marks a class without a type attribute of its own. Any other
        // value has to be one of the attributes the row itself lists.
        if (rows.rows[i].typeAttribute != CKA_CLASS) {
            EXPECT_EQ(seen.count(rows.rows[i].typeAttribute), 1u);
        }
        EXPECT_TRUE(rows.rows[i].typeWithoutRow == CKR_OK ||
                    rows.rows[i].typeWithoutRow == CKR_TEMPLATE_INCONSISTENT);
    }
}

TEST(ClassAttributes, TypeRowsAreTheTypesTheClassTablesKnow) {
    const TYPE_ATTRIBUTES_VIEW rows = TypeAttributesTable();
    std::set<std::pair<CK_OBJECT_CLASS, CK_ULONG>> seen;
    for (unsigned long i = 0; i < rows.count; i++) {
        const TYPE_ATTRIBUTES_ENTRY &row = rows.rows[i];
        SCOPED_TRACE(testing::Message() << "class " << row.objectClass << " type 0x" << std::hex << row.type);
        // The key is the pair of class and type, because one key type number may serve several
        // classes: CKK_RSA under public keys and under private keys are two different rows.
        EXPECT_TRUE(seen.insert({row.objectClass, row.type}).second) << "row twice";
        // The next line dereferences the set, so a null one has to end the test here.
        ASSERT_NE(row.set, nullptr);
        // Building a std::set drops duplicates, so a row that lists a type twice ends up with
        // fewer elements than its count.
        std::set<CK_ATTRIBUTE_TYPE> types(row.set->types, row.set->types + row.set->count);
        EXPECT_EQ(types.size(), row.set->count) << "type twice";
        // CKA_CLASS in `required` is accepted without a lookup. Any other value must be among the
        // types of the same row.
        EXPECT_TRUE(row.required == CKA_CLASS || types.count(row.required) == 1u);
    }
    // The certificate types, public-key types and secret-key types of the
    // class tables each have a row, and no other type of those classes does.
    const std::pair<CK_OBJECT_CLASS, CLASS_TABLE_VIEW> typeTables[] = {
        {CKO_CERTIFICATE, CertificateTypeTable()},
        {CKO_PUBLIC_KEY, PublicKeyTypeTable()},
        {CKO_SECRET_KEY, SecretKeyTypeTable()},
    };
    // Private keys are not in this list, so rows of that class get only the checks of the loop
    // above.
    for (const auto &[objectClass, table] : typeTables) {
        std::set<CK_ULONG> expected, found;
        for (unsigned long i = 0; i < table.count; i++) expected.insert(table.rows[i].key);
        for (const auto &[rowClass, type] : seen)
            if (rowClass == objectClass) found.insert(type);
        // Comparing whole sets works in both directions: a type of the class table without a row
        // and a row without such a type both fail.
        EXPECT_EQ(found, expected) << "class " << objectClass;
    }
}

// What the loads, the key attributes of token keys and the generation give
// the module's own objects.
TEST(ClassAttributes, TheModulesOwnObjectsHoldOnlyTheirClassesAttributes) {
    // The type decides which further attributes apply, so RSA and EC keys of the same class have
    // separate entries with different lists.
    const struct {
        CK_OBJECT_CLASS objectClass;
        CK_ULONG type;  // CK_UNAVAILABLE_INFORMATION: no type attribute
        std::vector<CK_ATTRIBUTE_TYPE> attributes;
    } objects[] = {
        {CKO_DATA,
         CK_UNAVAILABLE_INFORMATION,
         {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_APPLICATION, CKA_OBJECT_ID,
          CKA_VALUE}},
        {CKO_CERTIFICATE,
         CKC_X_509,
         {CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_SUBJECT,
          CKA_ID, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_VALUE}},
        {CKO_PUBLIC_KEY,
         CKK_RSA,
         {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_ID, CKA_MODULUS, CKA_MODULUS_BITS,
          CKA_PUBLIC_EXPONENT, CKA_LABEL, CKA_MODIFIABLE, CKA_WRAP, CKA_DERIVE, CKA_LOCAL, CKA_VERIFY,
          CKA_VERIFY_RECOVER, CKA_ENCRYPT}},
        {CKO_PUBLIC_KEY,
         CKK_EC,
         {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_ID, CKA_EC_PARAMS, CKA_EC_POINT, CKA_LABEL}},
        {CKO_PRIVATE_KEY,
         CKK_RSA,
         {CKA_CLASS,
          CKA_KEY_TYPE,
          CKA_TOKEN,
          CKA_PRIVATE,
          CKA_MODIFIABLE,
          CKA_LABEL,
          CKA_ID,
          CKA_MODULUS,
          CKA_PUBLIC_EXPONENT,
          CKA_MODULUS_BITS,
          CKA_SIGN,
          CKA_DECRYPT,
          CKA_SIGN_RECOVER,
          CKA_UNWRAP,
          CKA_DERIVE,
          CKA_SENSITIVE,
          CKA_EXTRACTABLE,
          CKA_ALWAYS_SENSITIVE,
          CKA_NEVER_EXTRACTABLE,
          CKA_ALWAYS_AUTHENTICATE,
          CKA_LOCAL}},
        {CKO_PRIVATE_KEY,
         CKK_EC,
         {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_ID, CKA_EC_PARAMS,
          CKA_EC_POINT}},
        {CKO_SECRET_KEY, CKK_SM1, {CKA_CLASS, CKA_KEY_TYPE, CKA_VALUE}},
        {CKO_SECRET_KEY, CKK_SM4, {CKA_CLASS, CKA_KEY_TYPE, CKA_VALUE}},
    };
    for (const auto &object : objects) {
        SCOPED_TRACE(testing::Message()
                     << "class " << object.objectClass << " type 0x" << std::hex << object.type);
        // The entries are const, while an attribute holds a pointer to non-const data, so the type
        // is copied into a local that outlives the calls below.
        CK_ULONG type = object.type;
        CK_ATTRIBUTE typeAttribute = {
            object.objectClass == CKO_CERTIFICATE ? CKA_CERTIFICATE_TYPE : CKA_KEY_TYPE, &type, sizeof type};
        // For the data object the list is given the length 0, so the key type attribute built
        // above, which would make no sense for it, is not seen.
        const ATTRIBUTE_LIST held = {&typeAttribute, object.type == CK_UNAVAILABLE_INFORMATION ? 0ul : 1ul};
        for (CK_ATTRIBUTE_TYPE attribute : object.attributes)
            EXPECT_TRUE(IsObjectAttribute(&held, object.objectClass, attribute)) << std::hex << attribute;
        // Vendor-defined types and types foreign to the class are not.
        EXPECT_FALSE(IsObjectAttribute(&held, object.objectClass, CKA_VENDOR_DEFINED | 0x1234UL));
        // A number without the vendor bit must be refused too, so the refusal cannot rest on that
        // bit alone.
        EXPECT_FALSE(IsObjectAttribute(&held, object.objectClass, 0x7FFFUL));
    }
    // With no type attribute held, the answers below can come only from the class. Each of the
    // first three asks for an attribute that belongs to another class.
    const ATTRIBUTE_LIST none = {nullptr, 0};
    EXPECT_FALSE(IsObjectAttribute(&none, CKO_DATA, CKA_MODULUS));
    EXPECT_FALSE(IsObjectAttribute(&none, CKO_CERTIFICATE, CKA_SENSITIVE));
    EXPECT_FALSE(IsObjectAttribute(&none, CKO_PUBLIC_KEY, CKA_SIGN));
    // The first test demands CKA_LABEL of each row, so a refusal of the label is what a class
    // without a row should give.
    EXPECT_FALSE(IsObjectAttribute(&none, CKO_HW_FEATURE, CKA_LABEL));
}

// A value a key class withholds as sensitive is an attribute of that class.
TEST(ClassAttributes, SensitiveValuesAreAttributesOfTheirKeyClasses) {
    const SECRET_ATTRIBUTE_VIEW secrets = SecretAttributeTable();
    // The list holds no key type, so a sensitive value has to count as an attribute of its class
    // even when the type of the key is not known.
    const ATTRIBUTE_LIST none = {nullptr, 0};
    for (unsigned long i = 0; i < secrets.count; i++) {
        const SECRET_ATTRIBUTE_ENTRY &row = secrets.rows[i];
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << row.type);
        // The two flags are tested independently: a row with both set is checked against both key
        // classes, and a row with neither is passed over.
        if (row.sensitiveInPrivateKeys) {
            EXPECT_TRUE(IsObjectAttribute(&none, CKO_PRIVATE_KEY, row.type));
        }
        if (row.sensitiveInSecretKeys) {
            EXPECT_TRUE(IsObjectAttribute(&none, CKO_SECRET_KEY, row.type));
        }
    }
}

}  // namespace
