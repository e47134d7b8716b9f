// Symmetric ciphers. SGD_SM4_ECB/CBC are SM4. SM1 is not a public
// algorithm: SGD_SM1_ECB/CBC are carried out with the stand-in of
// softskf/crypto/sm1_stand_in.h (SM4 under a key derived from the SM1 key),
// which has SM1's block and key size and other ciphertext than SM4. ECB and CBC,
// no padding: update calls deliver whole blocks, and input that does not
// end on a block boundary is an error at final. A null output buffer asks
// for the length and consumes nothing.
#include <string.h>

#include "interface/skf_api.h"
#include "softskf/api/api_call.h"
#include "softskf/api/api_common.h"
#include "softskf/crypto/sm1_stand_in.h"

using namespace softskf;

namespace {

// The block size of SM4, and also the length of the IV and of the key that SKF_SetSymmKey reads.
constexpr ULONG kBlock = 16;

// Decides whether an IV is required and which SM4 mode runs. False is taken to mean ECB, which
// holds because SKF_SetSymmKey lets only the four known ids through.
bool IsCbc(ULONG algorithm) {
    return algorithm == SGD_SM1_CBC || algorithm == SGD_SM4_CBC;
}

// Matters only when the key is set. After that the handle holds the derived key, and the cipher
// calls treat SM1 and SM4 alike.
bool IsSm1(ULONG algorithm) {
    return algorithm == SGD_SM1_ECB || algorithm == SGD_SM1_CBC;
}

bool KnownAlgorithm(ULONG algorithm) {
    return algorithm == SGD_SM1_ECB || algorithm == SGD_SM1_CBC || algorithm == SGD_SM4_ECB ||
           algorithm == SGD_SM4_CBC;
}

// The key handle's cipher state, on a live device.
ULONG ResolveCipher(HANDLE hKey, CipherState **cipher) {
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hKey, HandleKind::kKey, &entry, &device);
    if (rv != SAR_OK) return rv;
    *cipher = entry->cipher.get();
    // A key handle without a cipher state is treated as an invalid handle, so callers can use
    // *cipher after SAR_OK.
    return *cipher == nullptr ? SAR_INVALIDHANDLEERR : SAR_OK;
}

// Starts an operation on the key handle, replacing one that is still running together with its
// buffered input. The phase sets the direction of the OpenSSL context, and RunCipher later
// compares it with the phase of the calling function.
ULONG StartCipher(HANDLE hKey, const BLOCKCIPHERPARAM &param, CipherPhase phase) {
    CipherState *cipher = nullptr;
    ULONG rv = ResolveCipher(hKey, &cipher);
    if (rv != SAR_OK) return rv;
    ULONG ivLength = param.IVLen;
    // CBC needs a full 16-byte IV. In ECB mode the IV and its length are ignored, so any IVLen is
    // accepted.
    if (IsCbc(cipher->algorithm) && ivLength != kBlock) return SAR_INVALIDPARAMERR;
    if (param.PaddingType != 0) return SAR_NOTSUPPORTYETERR;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER *type = IsCbc(cipher->algorithm) ? EVP_sm4_cbc() : EVP_sm4_ecb();
    const uint8_t *iv = IsCbc(cipher->algorithm) ? param.IV : nullptr;
    // Switching padding off matters for decryption too. With padding on, OpenSSL holds back the
    // last whole block until final, and the output would be shorter than RunCipher calculates.
    if (ctx == nullptr ||
        EVP_CipherInit_ex(ctx, type, nullptr, cipher->key.data(), iv,
                          phase == CipherPhase::kEncrypting ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return SAR_FAIL;
    }
    // The old context is released only once the new one is complete, so a failed init leaves a
    // running operation as it was. Freeing a null context is harmless on the first init.
    EVP_CIPHER_CTX_free(cipher->ctx);
    cipher->ctx = ctx;
    cipher->phase = phase;
    cipher->buffered = 0;
    return SAR_OK;
}

// Returns the handle to idle but keeps the key and algorithm, so another init can start a new
// operation on the same handle.
void EndCipher(CipherState *cipher) {
    EVP_CIPHER_CTX_free(cipher->ctx);
    cipher->ctx = nullptr;
    cipher->phase = CipherPhase::kIdle;
    cipher->buffered = 0;
}

// One step of an operation in the given phase. oneShot: the input must be
// whole blocks and the operation ends after it. final: no input.
ULONG RunCipher(HANDLE hKey, CipherPhase phase, const BYTE *in, ULONG inLength, BYTE *out, ULONG *outLength,
                bool oneShot, bool final) {
    CipherState *cipher = nullptr;
    ULONG rv = ResolveCipher(hKey, &cipher);
    if (rv != SAR_OK) return rv;
    // Refuses a call with no init before it, one of the other direction, and one made after a
    // one-shot or final call has ended the operation.
    if (cipher->phase != phase) return SAR_NOTINITIALIZEERR;
    if (outLength == nullptr || (in == nullptr && inLength != 0)) return SAR_INVALIDPARAMERR;
    // Input left over from earlier updates counts as well. With 5 bytes buffered and 20 new ones,
    // total is 25, so 16 bytes are produced and 9 stay buffered.
    ULONG total = cipher->buffered + inLength;
    // An unsigned sum smaller than one of its parts has wrapped around.
    if (total < inLength) return SAR_INDATALENERR;
    // The operation stays open after this error. At final, total is just the buffered remainder,
    // so anything but 0 fails.
    if ((oneShot || final) && total % kBlock != 0) return SAR_INDATALENERR;
    ULONG produced = total - total % kBlock;
    // This return comes before the context is touched, so the caller can repeat the call with the
    // same input and a larger buffer. A final call with a null buffer is also only a query and
    // does not end the operation.
    if (out == nullptr || *outLength < produced) {
        bool query = out == nullptr;
        *outLength = produced;
        return query ? SAR_OK : SAR_BUFFER_TOO_SMALL;
    }
    int written = 0;
    // Skipped at final and for empty updates. No EVP final call is needed: without padding, whole
    // blocks have already been delivered by the updates.
    if (inLength > 0 && EVP_CipherUpdate(cipher->ctx, out, &written, in, static_cast<int>(inLength)) != 1)
        return SAR_FAIL;
    // The buffered count mirrors what the OpenSSL context holds internally. A different output
    // length would mean that the two no longer agree.
    if (static_cast<ULONG>(written) != produced) return SAR_FAIL;
    cipher->buffered = total % kBlock;
    *outLength = produced;
    if (oneShot || final) EndCipher(cipher);
    return SAR_OK;
}

}  // namespace

extern "C" {

// Creates a key handle below the device handle. The key is passed without a length, so pbKey must
// point to 16 readable bytes. No cipher context exists yet; an init call has to follow.
SOFTSKF_EXPORT ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey) {
    ApiCall call("SKF_SetSymmKey");
    if (call.injected() != SAR_OK) return call.injected();
    HandleEntry *entry = nullptr;
    DeviceRecord device;
    ULONG rv = ResolveHandle(hDev, HandleKind::kDevice, &entry, &device);
    if (rv != SAR_OK) return rv;
    if (pbKey == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
    if (!KnownAlgorithm(ulAlgID)) return SAR_NOTSUPPORTYETERR;
    // The SM4 key the cipher runs with: the key itself, or for SM1 the
    // stand-in's key derived from it.
    std::span<const uint8_t, kBlock> given(pbKey, kBlock);
    // For SM4 this copy is the final key. For SM1 the next line replaces it with the derived one,
    // and a failed derivation ends the call before a handle exists.
    SecureBytes cipherKey(given);
    if (IsSm1(ulAlgID) && !Sm1StandInKey(given, &cipherKey)) return SAR_FAIL;
    HandleEntry child;
    child.kind = HandleKind::kKey;
    // Store, device id and plug generation are taken from the device handle, so the key handle
    // belongs to the same device as its parent.
    child.parent = reinterpret_cast<uintptr_t>(hDev);
    child.store = entry->store;
    child.deviceId = entry->deviceId;
    child.plugGeneration = entry->plugGeneration;
    child.cipher = std::make_unique<CipherState>();
    child.cipher->algorithm = ulAlgID;
    child.cipher->key = std::move(cipherKey);
    *phKey = AddHandle(std::move(child));
    return SAR_OK;
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    ApiCall call("SKF_EncryptInit");
    if (call.injected() != SAR_OK) return call.injected();
    return StartCipher(hKey, EncryptParam, CipherPhase::kEncrypting);
}

// One-shot encryption: the input, with anything still buffered, must make whole blocks, and
// success ends the operation. Encrypting again needs another SKF_EncryptInit.
SOFTSKF_EXPORT ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE *pbData, ULONG ulDataLen, BYTE *pbEncryptedData,
                                        ULONG *pulEncryptedLen) {
    ApiCall call("SKF_Encrypt");
    if (call.injected() != SAR_OK) return call.injected();
    return RunCipher(hKey, CipherPhase::kEncrypting, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen,
                     true, false);
}

// Can be called repeatedly with pieces of any length. A piece that does not complete a block
// succeeds with an output length of 0.
SOFTSKF_EXPORT ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE *pbData, ULONG ulDataLen,
                                              BYTE *pbEncryptedData, ULONG *pulEncryptedLen) {
    ApiCall call("SKF_EncryptUpdate");
    if (call.injected() != SAR_OK) return call.injected();
    return RunCipher(hKey, CipherPhase::kEncrypting, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen,
                     false, false);
}

// Produces no bytes, as the updates have delivered every whole block. It checks that nothing is
// left over and ends the operation, for which pbEncryptedData must not be null.
SOFTSKF_EXPORT ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE *pbEncryptedData, ULONG *pulEncryptedDataLen) {
    ApiCall call("SKF_EncryptFinal");
    if (call.injected() != SAR_OK) return call.injected();
    return RunCipher(hKey, CipherPhase::kEncrypting, nullptr, 0, pbEncryptedData, pulEncryptedDataLen, false,
                     true);
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    ApiCall call("SKF_DecryptInit");
    if (call.injected() != SAR_OK) return call.injected();
    return StartCipher(hKey, DecryptParam, CipherPhase::kDecrypting);
}

// Decryption shares RunCipher with encryption. The phase passed here only guards against a
// mismatched init; the actual direction was fixed in the context by SKF_DecryptInit.
SOFTSKF_EXPORT ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen,
                                        BYTE *pbData, ULONG *pulDataLen) {
    ApiCall call("SKF_Decrypt");
    if (call.injected() != SAR_OK) return call.injected();
    return RunCipher(hKey, CipherPhase::kDecrypting, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen,
                     true, false);
}

SOFTSKF_EXPORT ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen,
                                              BYTE *pbData, ULONG *pulDataLen) {
    ApiCall call("SKF_DecryptUpdate");
    if (call.injected() != SAR_OK) return call.injected();
    return RunCipher(hKey, CipherPhase::kDecrypting, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen,
                     false, false);
}

// As with SKF_EncryptFinal, a leftover partial block gives SAR_INDATALENERR and the operation
// stays open.
SOFTSKF_EXPORT ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE *pbDecryptedData, ULONG *pulDecryptedDataLen) {
    ApiCall call("SKF_DecryptFinal");
    if (call.injected() != SAR_OK) return call.injected();
    return RunCipher(hKey, CipherPhase::kDecrypting, nullptr, 0, pbDecryptedData, pulDecryptedDataLen, false,
                     true);
}

// Tries the handle as a key and then as a hash. Handles of other kinds are not attempted and end
// in SAR_INVALIDHANDLEERR.
SOFTSKF_EXPORT ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
    ApiCall call("SKF_CloseHandle");
    if (call.injected() != SAR_OK) return call.injected();
    if (CloseHandleTree(hHandle, HandleKind::kKey) || CloseHandleTree(hHandle, HandleKind::kHash))
        return SAR_OK;
    return SAR_INVALIDHANDLEERR;
}

}  // extern "C"
