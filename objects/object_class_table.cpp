// The class tables and the store, update and destroy operations of their rows.
#include <string.h>

#include "objects/object_classes.h"
#include "objects/secret_key_table.h"
#include "slots/slot_registry.h"
#include "storage/device_ref.h"
#include "storage/token_containers.h"
#include "storage/token_key_containers.h"
#include "storage/token_loader.h"
#include "storage/token_writer.h"

namespace {

// An attribute of a template, or {null, 0} when absent.
BYTE_SPAN TemplateValue(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount, CK_ATTRIBUTE_TYPE type) {
    CK_VOID_PTR pointer = nullptr;
    CK_ULONG length = 0;
    if (FindTemplateAttribute(type, pTemplate, ulCount, &pointer, &length) != CKR_OK) return {nullptr, 0};
    return {pointer, length};
}

BYTE_SPAN EntryValue(const OBJECT_ENTRY *entry, CK_ATTRIBUTE_TYPE type) {
    return TemplateValue(entry->attributes.attributes, entry->attributes.count, type);
}

// The device name of the entry's slot, or null when the slot has no device.
const char *EntryDevice(const OBJECT_ENTRY *entry) {
    const SLOT_ENTRY *slot = FindSlot(entry->slotID);
    return slot != nullptr ? slot->deviceName : nullptr;
}

// Whether the entry holds the attribute at all (an empty value counts).
bool EntryHolds(const OBJECT_ENTRY *entry, CK_ATTRIBUTE_TYPE type) {
    return FindTemplateAttribute(type, entry->attributes.attributes, entry->attributes.count, nullptr,
                                 nullptr) == CKR_OK;
}

CK_RV ReadUlongAttribute(const OBJECT_ENTRY *entry, CK_ATTRIBUTE_TYPE type, CK_ULONG *value) {
    if (!EntryHolds(entry, type)) return CKR_TEMPLATE_INCOMPLETE;
    BYTE_SPAN found = EntryValue(entry, type);
    if (found.length != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
    memcpy(value, found.pointer, sizeof(CK_ULONG));
    return CKR_OK;
}

// Data files can be read by anyone and come back as public objects: a
// private data object cannot be kept on the token, so it is refused rather
// than stored where every reader sees it.
bool AsksForPrivate(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    for (CK_ULONG i = 0; i < ulCount; i++)
        if (pTemplate[i].type == CKA_PRIVATE && pTemplate[i].pValue != nullptr &&
            pTemplate[i].ulValueLen == 1 && *static_cast<const CK_BBOOL *>(pTemplate[i].pValue) == CK_TRUE)
            return true;
    return false;
}

// The value an attribute will hold once the template is applied in order:
// the template's last entry of the type, else the stored value.
CK_RV ValueAfterUpdate(const OBJECT_ENTRY *entry, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount,
                       CK_ATTRIBUTE_TYPE type, BYTE_SPAN *value) {
    *value = EntryValue(entry, type);
    for (CK_ULONG i = 0; i < ulCount; i++) {
        if (pTemplate[i].type != type) continue;
        if (pTemplate[i].pValue == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
        *value = {pTemplate[i].pValue, pTemplate[i].ulValueLen};
    }
    return CKR_OK;
}

// The values of the data object's file once the template is applied in
// order (an empty template for the entry's own values). The record points
// into the entry and the template.
CK_RV DataRecord(const OBJECT_ENTRY *entry, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount,
                 DATA_OBJECT_RECORD *record) {
    CK_RV rv = ValueAfterUpdate(entry, pTemplate, ulCount, CKA_LABEL, &record->label);
    if (rv == CKR_OK) rv = ValueAfterUpdate(entry, pTemplate, ulCount, CKA_APPLICATION, &record->application);
    if (rv == CKR_OK) rv = ValueAfterUpdate(entry, pTemplate, ulCount, CKA_OBJECT_ID, &record->objectId);
    if (rv == CKR_OK) rv = ValueAfterUpdate(entry, pTemplate, ulCount, CKA_VALUE, &record->value);
    return rv;
}

static_assert(sizeof(OBJECT_ENTRY::copyDigest) == kDataFileDigestSize, "an entry keeps a whole SHA-256");
static_assert(sizeof(OBJECT_ENTRY::copyIdentity) == sizeof(DATA_FILE_WRITTEN::identity),
              "an entry keeps a whole identifier");

// The entry's data file as the entry last read or wrote it.
DATA_FILE_COPY SeenCopy(const OBJECT_ENTRY *entry) {
    DATA_FILE_COPY seen;
    seen.deviceRef = entry->deviceRef;
    memcpy(seen.digest, entry->copyDigest, sizeof seen.digest);
    return seen;
}

// The entry follows the file a writer wrote for it.
void KeepWrittenFile(OBJECT_ENTRY *entry, const DATA_FILE_WRITTEN &written) {
    entry->deviceRef = written.copy.deviceRef;
    memcpy(entry->copyDigest, written.copy.digest, sizeof entry->copyDigest);
    entry->hasCopyIdentity = CK_TRUE;
    memcpy(entry->copyIdentity, written.identity, sizeof entry->copyIdentity);
}

CK_RV DataStore(OBJECT_ENTRY *entry) {
    const char *deviceName = EntryDevice(entry);
    if (deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (GetBoolAttribute(&entry->attributes, CKA_PRIVATE) == 1) return CKR_ATTRIBUTE_VALUE_INVALID;
    DATA_OBJECT_RECORD record;
    DATA_FILE_WRITTEN written;
    CK_RV rv = DataRecord(entry, nullptr, 0, &record);
    if (rv == CKR_OK) rv = CreateDataFile(deviceName, &record, &written);
    if (rv == CKR_OK) KeepWrittenFile(entry, written);
    return rv;
}

CK_RV DataUpdate(OBJECT_ENTRY *entry, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    const char *deviceName = EntryDevice(entry);
    if (deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (AsksForPrivate(pTemplate, ulCount)) return CKR_ATTRIBUTE_VALUE_INVALID;
    const DATA_FILE_COPY seen = SeenCopy(entry);
    DATA_OBJECT_RECORD record;
    DATA_FILE_WRITTEN written;
    CK_RV rv = DataRecord(entry, pTemplate, ulCount, &record);
    if (rv == CKR_OK) rv = RewriteDataFile(deviceName, &seen, &record, &written);
    if (rv == CKR_OK) KeepWrittenFile(entry, written);
    return rv;
}

// A data object's file goes with it. The file number is the low byte of the
// deviceRef; a deviceRef that names no data file leaves the token alone.
// A file the device does not delete keeps the object: it would come back
// at the next load. A stale entry (its file rewritten or reused by another
// process) is said as such.
CK_RV DataDestroy(OBJECT_ENTRY *entry) {
    const char *deviceName = EntryDevice(entry);
    if (deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!DeviceRefIs(entry->deviceRef, DEVICE_REF_DATA_FILE)) return CKR_OK;
    const DATA_FILE_COPY seen = SeenCopy(entry);
    CK_RV rv = DeleteDataFile(deviceName, &seen);
    return rv == CKR_OK || rv == CKR_OBJECT_HANDLE_INVALID ? rv : CKR_DEVICE_ERROR;
}

// The entry of a certificate being imported takes its place on the token
// (StoreCertificate calls it before the device is written): its deviceRef,
// and the CKA_ID the next load gives it. A failed import drops the new
// entry with both.
CK_RV KeepCertificatePlace(void *object, const CERTIFICATE_PLACE *place) {
    OBJECT_ENTRY *entry = static_cast<OBJECT_ENTRY *>(object);
    CK_ATTRIBUTE id = {CKA_ID, const_cast<CK_BYTE *>(place->id), place->idLen};
    CK_RV rv = SetAttribute(&entry->attributes, &id);
    if (rv == CKR_OK) entry->deviceRef = place->deviceRef;
    return rv;
}

CK_RV X509Store(OBJECT_ENTRY *entry) {
    const char *deviceName = EntryDevice(entry);
    if (deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!EntryHolds(entry, CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
    const CERTIFICATE_RECORD certificate = {.value = EntryValue(entry, CKA_VALUE)};
    // The token load reads certificates of at most this size; a longer one
    // would hide container 1, keys included, from every later load.
    if (certificate.value.length > CONTAINER_CERTIFICATE_SIZE) return CKR_ATTRIBUTE_VALUE_INVALID;
    CK_RV rv = StoreCertificate(deviceName, &certificate, KeepCertificatePlace, entry);
    if (rv != CKR_OK) return rv;
    // The certificate the container held before is on the device no more:
    // its object leaves, so that no object shows what the token lost.
    for (OBJECT_ENTRY *other = FirstObject(entry->slotID); other != nullptr;) {
        OBJECT_ENTRY *next = other->next;
        if (other != entry && other->slotID == entry->slotID && other->deviceRef == entry->deviceRef)
            RemoveObject(other);
        other = next;
    }
    return CKR_OK;
}

// The updates of certificates and keys: accepted only for objects that came
// from (or went to) a container, and applied in memory only.
CK_RV CheckedUpdate(OBJECT_ENTRY *entry, CK_RV (*check)(CK_ULONG)) {
    if (EntryDevice(entry) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    return check(entry->deviceRef);
}
CK_RV X509Update(OBJECT_ENTRY *entry, const CK_ATTRIBUTE *, CK_ULONG) {
    return CheckedUpdate(entry, CheckCertificateRef);
}
CK_RV PublicKeyUpdate(OBJECT_ENTRY *entry, const CK_ATTRIBUTE *, CK_ULONG) {
    return CheckedUpdate(entry, CheckPublicKeyRef);
}
CK_RV PrivateKeyUpdate(OBJECT_ENTRY *entry, const CK_ATTRIBUTE *, CK_ULONG) {
    return CheckedUpdate(entry, CheckPrivateKeyRef);
}

// An SM1 or SM4 key: its 16-byte value goes to the secret-key table.
CK_RV CipherKeyStore(OBJECT_ENTRY *entry) {
    const char *deviceName = EntryDevice(entry);
    if (deviceName == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!EntryHolds(entry, CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
    BYTE_SPAN value = EntryValue(entry, CKA_VALUE);
    if (value.length != 16) return CKR_TEMPLATE_INCONSISTENT;
    return AddSecretKey(deviceName, entry, static_cast<const CK_BYTE *>(value.pointer));
}

// The key's row of the secret-key table is wiped and freed with its object.
CK_RV CipherKeyDestroy(OBJECT_ENTRY *entry) {
    return RemoveSecretKey(entry->deviceRef);
}

// The class operations that go by certificate type or key type.
CK_RV CertificateLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry);
CK_RV CertificateStore(OBJECT_ENTRY *entry);
CK_RV CertificateUpdate(OBJECT_ENTRY *entry, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount);
CK_RV CertificateDestroy(OBJECT_ENTRY *entry);
CK_RV ContainerCopyDestroy(OBJECT_ENTRY *entry);
CK_RV PrivateKeyDestroy(OBJECT_ENTRY *entry);
CK_RV PublicKeyLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry);
CK_RV SecretKeyStore(OBJECT_ENTRY *entry);
CK_RV SecretKeyDestroy(OBJECT_ENTRY *entry);

// A token private key goes with its container (PrivateKeyDestroy); its
// public key and its certificate cannot go on their own
// (ContainerCopyDestroy). Certificates go by the row of their type. Secret
// keys live in the module's secret-key table, never on the token: their
// columns run whatever CKA_TOKEN says.
const CLASS_ENTRY classTable[] = {
    {.key = CKO_DATA,
     .load = DataLoad,
     .store = DataStore,
     .update = DataUpdate,
     .destroy = DataDestroy,
     .tokenCopy = true,
     .storeNeedsUser = false,
     .keyObject = false},
    {.key = CKO_CERTIFICATE,
     .load = CertificateLoad,
     .store = CertificateStore,
     .update = CertificateUpdate,
     .destroy = CertificateDestroy,
     .tokenCopy = true,
     .storeNeedsUser = false,
     .keyObject = false},
    {.key = CKO_PUBLIC_KEY,
     .load = PublicKeyLoad,
     .store = nullptr,
     .update = PublicKeyUpdate,
     .destroy = ContainerCopyDestroy,
     .tokenCopy = true,
     .storeNeedsUser = false,
     .keyObject = true},
    {.key = CKO_PRIVATE_KEY,
     .load = PrivateKeyLoad,
     .store = nullptr,
     .update = PrivateKeyUpdate,
     .destroy = PrivateKeyDestroy,
     .tokenCopy = true,
     .storeNeedsUser = false,
     .keyObject = true},
    {.key = CKO_SECRET_KEY,
     .load = nullptr,
     .store = SecretKeyStore,
     .update = nullptr,
     .destroy = SecretKeyDestroy,
     .tokenCopy = false,
     .storeNeedsUser = false,
     .keyObject = true},
};

// A certificate in a container cannot be destroyed on its own.
const CLASS_ENTRY certificateTypeTable[] = {
    {.key = CKC_X_509,
     .load = X509Load,
     .store = X509Store,
     .update = X509Update,
     .destroy = ContainerCopyDestroy,
     .tokenCopy = false,
     .storeNeedsUser = true,
     .keyObject = false},
    {.key = CKC_WTLS,
     .load = nullptr,
     .store = nullptr,
     .update = nullptr,
     .destroy = nullptr,
     .tokenCopy = false,
     .storeNeedsUser = false,
     .keyObject = false},
    {.key = CKC_X_509_ATTR_CERT,
     .load = nullptr,
     .store = nullptr,
     .update = nullptr,
     .destroy = nullptr,
     .tokenCopy = false,
     .storeNeedsUser = false,
     .keyObject = false},
};

const CLASS_ENTRY publicKeyTypeTable[] = {
    {.key = CKK_RSA,
     .load = RsaPublicKeyLoad,
     .store = nullptr,
     .update = nullptr,
     .destroy = nullptr,
     .tokenCopy = false,
     .storeNeedsUser = false,
     .keyObject = false},
    {.key = CKK_EC,
     .load = EcPublicKeyLoad,
     .store = nullptr,
     .update = nullptr,
     .destroy = nullptr,
     .tokenCopy = false,
     .storeNeedsUser = false,
     .keyObject = false},
};

const CLASS_ENTRY secretKeyTypeTable[] = {
    {.key = CKK_SM1,
     .load = nullptr,
     .store = CipherKeyStore,
     .update = nullptr,
     .destroy = CipherKeyDestroy,
     .tokenCopy = false,
     .storeNeedsUser = false,
     .keyObject = false},
    {.key = CKK_SM4,
     .load = nullptr,
     .store = CipherKeyStore,
     .update = nullptr,
     .destroy = CipherKeyDestroy,
     .tokenCopy = false,
     .storeNeedsUser = false,
     .keyObject = false},
};

template <unsigned long N>
const CLASS_ENTRY *FindRow(const CLASS_ENTRY (&table)[N], CK_ULONG key) {
    for (const CLASS_ENTRY &row : table)
        if (row.key == key) return &row;
    return nullptr;
}

CK_RV CertificateLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry) {
    const CERTIFICATE_DESC *certificate = static_cast<const CERTIFICATE_DESC *>(description);
    const CLASS_ENTRY *row = FindCertificateType(certificate->certificateType);
    *entry = nullptr;
    if (row == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    return row->load != nullptr ? row->load(slotID, description, entry) : CKR_OK;
}

// The row of the entry's type in a type table: the error of reading the
// type, or CKR_GENERAL_ERROR when the table has no row for it.
CK_RV TypeRow(const OBJECT_ENTRY *entry, CK_RV (*readType)(const OBJECT_ENTRY *, CK_ULONG *),
              const CLASS_ENTRY *(*findType)(CK_ULONG), const CLASS_ENTRY **row) {
    CK_ULONG type;
    CK_RV rv = readType(entry, &type);
    if (rv != CKR_OK) return rv;
    *row = findType(type);
    return *row != nullptr ? CKR_OK : CKR_GENERAL_ERROR;
}

// Called for token objects only (the class keeps a token copy): a type the
// token cannot hold is refused rather than kept in memory as a token object
// that no later load would show.
CK_RV CertificateStore(OBJECT_ENTRY *entry) {
    const CLASS_ENTRY *row;
    CK_RV rv = TypeRow(entry, GetCertificateType, FindCertificateType, &row);
    if (rv != CKR_OK) return rv;
    return row->store != nullptr ? row->store(entry) : CKR_TEMPLATE_INCONSISTENT;
}

CK_RV CertificateUpdate(OBJECT_ENTRY *entry, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    const CLASS_ENTRY *row;
    CK_RV rv = TypeRow(entry, GetCertificateType, FindCertificateType, &row);
    if (rv != CKR_OK) return rv;
    return row->update != nullptr ? row->update(entry, pTemplate, ulCount) : CKR_OK;
}

// The device offers no way to delete a container's certificate or public
// key and keep its private key: such an object is refused rather than
// answered as destroyed and shown again at the next load.
CK_RV ContainerCopyDestroy(OBJECT_ENTRY *) {
    return CKR_ACTION_PROHIBITED;
}

// A key pair lives in its own container: destroying its private key deletes
// the container on the device, and the container's public key and
// certificate leave the store with it.
CK_RV PrivateKeyDestroy(OBJECT_ENTRY *entry) {
    if (CheckPrivateKeyRef(entry->deviceRef) != CKR_OK) return CKR_ACTION_PROHIBITED;
    const CK_ULONG k = DeviceRefNumber(entry->deviceRef);
    CK_RV rv = DeleteKeyContainer(FindSlot(entry->slotID), k);
    if (rv != CKR_OK) return rv;
    const CK_ULONG siblings[] = {DeviceRef(DEVICE_REF_CERTIFICATE, k), DeviceRef(DEVICE_REF_PUBLIC_KEY, k)};
    for (CK_ULONG ref : siblings)
        for (OBJECT_ENTRY *sibling = FindDeviceObject(entry->slotID, ref); sibling != nullptr;
             sibling = FindDeviceObject(entry->slotID, ref))
            RemoveObject(sibling);
    return CKR_OK;
}

CK_RV CertificateDestroy(OBJECT_ENTRY *entry) {
    const CLASS_ENTRY *row;
    CK_RV rv = TypeRow(entry, GetCertificateType, FindCertificateType, &row);
    if (rv != CKR_OK) return rv;
    return row->destroy != nullptr ? row->destroy(entry) : CKR_OK;
}

CK_RV PublicKeyLoad(CK_SLOT_ID slotID, const void *description, OBJECT_ENTRY **entry) {
    const PUBLIC_KEY_DESC *key = static_cast<const PUBLIC_KEY_DESC *>(description);
    const CLASS_ENTRY *row = FindPublicKeyType(key->keyType);
    *entry = nullptr;
    if (row == nullptr) return CKR_GENERAL_ERROR;
    return row->load != nullptr ? row->load(slotID, description, entry) : CKR_OK;
}

CK_RV SecretKeyStore(OBJECT_ENTRY *entry) {
    const CLASS_ENTRY *row;
    CK_RV rv = TypeRow(entry, GetKeyType, FindSecretKeyType, &row);
    if (rv != CKR_OK) return rv;
    return row->store != nullptr ? row->store(entry) : CKR_OK;
}

// Secret keys take any change of their attributes in memory (their class has
// no update), so CKA_KEY_TYPE may no longer name the type the key was stored
// as. A key whose type finds no destroy still gives back the secret-key row
// its deviceRef names (none for a deviceRef that names no row): a row kept
// past its object would go on holding the key.
CK_RV SecretKeyDestroy(OBJECT_ENTRY *entry) {
    const CLASS_ENTRY *row;
    if (TypeRow(entry, GetKeyType, FindSecretKeyType, &row) == CKR_OK && row->destroy != nullptr)
        return row->destroy(entry);
    return RemoveSecretKey(entry->deviceRef);
}

}  // namespace

const CLASS_ENTRY *FindClass(CK_OBJECT_CLASS objectClass) {
    return FindRow(classTable, objectClass);
}
const CLASS_ENTRY *FindCertificateType(CK_CERTIFICATE_TYPE type) {
    return FindRow(certificateTypeTable, type);
}
const CLASS_ENTRY *FindPublicKeyType(CK_KEY_TYPE keyType) {
    return FindRow(publicKeyTypeTable, keyType);
}
const CLASS_ENTRY *FindSecretKeyType(CK_KEY_TYPE keyType) {
    return FindRow(secretKeyTypeTable, keyType);
}

bool IsTokenObject(const OBJECT_ENTRY *entry) {
    return GetBoolAttribute(&entry->attributes, CKA_TOKEN) == 1;
}

bool ClassKeepsTokenCopy(const OBJECT_ENTRY *entry) {
    const CLASS_ENTRY *row = FindClass(entry->objectClass);
    return row != nullptr && row->tokenCopy;
}

// Certificates go by their type's row; a type that cannot be read needs no
// login here (its store refuses it).
bool StoreNeedsUser(const OBJECT_ENTRY *entry) {
    const CLASS_ENTRY *row = FindClass(entry->objectClass);
    if (row == nullptr) return false;
    if (row->storeNeedsUser) return true;
    if (entry->objectClass != CKO_CERTIFICATE) return false;
    const CLASS_ENTRY *typeRow;
    if (TypeRow(entry, GetCertificateType, FindCertificateType, &typeRow) != CKR_OK) return false;
    return typeRow->storeNeedsUser;
}

bool IsKeyObject(const OBJECT_ENTRY *entry) {
    const CLASS_ENTRY *row = FindClass(entry->objectClass);
    return row != nullptr && row->keyObject;
}

CK_RV CheckMemoryObject(const OBJECT_ENTRY *entry) {
    if (entry->objectClass != CKO_CERTIFICATE) return CKR_OK;
    const CLASS_ENTRY *typeRow;
    return TypeRow(entry, GetCertificateType, FindCertificateType, &typeRow);
}

CK_RV GetCertificateType(const OBJECT_ENTRY *entry, CK_CERTIFICATE_TYPE *certificateType) {
    return ReadUlongAttribute(entry, CKA_CERTIFICATE_TYPE, certificateType);
}

CK_RV GetKeyType(const OBJECT_ENTRY *entry, CK_KEY_TYPE *keyType) {
    return ReadUlongAttribute(entry, CKA_KEY_TYPE, keyType);
}

CLASS_TABLE_VIEW ClassTable() {
    return {classTable, sizeof classTable / sizeof classTable[0]};
}
CLASS_TABLE_VIEW CertificateTypeTable() {
    return {certificateTypeTable, sizeof certificateTypeTable / sizeof certificateTypeTable[0]};
}
CLASS_TABLE_VIEW PublicKeyTypeTable() {
    return {publicKeyTypeTable, sizeof publicKeyTypeTable / sizeof publicKeyTypeTable[0]};
}
CLASS_TABLE_VIEW SecretKeyTypeTable() {
    return {secretKeyTypeTable, sizeof secretKeyTypeTable / sizeof secretKeyTypeTable[0]};
}
