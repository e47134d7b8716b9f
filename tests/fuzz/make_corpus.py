#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<target>/.

Each seed is an input in its target's byte format (described at the top of
each target's source file and in fuzz_templates.h); the tables below follow
the targets' own tables, so a seed names its choices by what they are. The
seeds are committed; run this again after changing a format:

    python3 tests/fuzz/make_corpus.py

Certificates are made with the openssl command, so every run writes new
certificate bytes; the other seeds come out the same every time. Inputs the
fuzzers found that led to a fix in the module are kept in the corpus beside
these seeds (their names say what they found; this script leaves them be).
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

CKA_VENDOR_DEFINED = 0x80000000

# fuzz_templates.cpp: kAttributeTypes (their order) and kUlongValues.
ATTRIBUTE_TYPES = [
    "CLASS", "TOKEN", "PRIVATE", "LABEL", "APPLICATION", "VALUE", "OBJECT_ID", "CERTIFICATE_TYPE",
    "ISSUER", "SERIAL_NUMBER", "SUBJECT", "ID", "KEY_TYPE", "SENSITIVE", "ENCRYPT", "DECRYPT",
    "SIGN", "VERIFY", "SIGN_RECOVER", "VERIFY_RECOVER", "WRAP", "UNWRAP", "DERIVE", "MODULUS",
    "MODULUS_BITS", "PUBLIC_EXPONENT", "PRIVATE_EXPONENT", "PRIME_1", "PRIME_2", "EXPONENT_1",
    "EXPONENT_2", "COEFFICIENT", "VALUE_LEN", "EXTRACTABLE", "LOCAL", "NEVER_EXTRACTABLE",
    "ALWAYS_SENSITIVE", "MODIFIABLE", "EC_PARAMS", "EC_POINT", "TRUSTED", "WRAP_TEMPLATE",
    "UNWRAP_TEMPLATE", "START_DATE", "END_DATE", "KEY_GEN_MECHANISM", "CERTIFICATE_CATEGORY",
    "CHECK_VALUE", "URL", "HASH_OF_SUBJECT_PUBLIC_KEY", "ALWAYS_AUTHENTICATE", "WRAP_WITH_TRUSTED",
    "IDENTITY_TAG", "VENDOR_DEFINED",
]
ULONG_VALUES = [
    "CKO_DATA", "CKO_CERTIFICATE", "CKO_PUBLIC_KEY", "CKO_PRIVATE_KEY", "CKO_SECRET_KEY",
    "CKO_VENDOR_DEFINED", "CKK_RSA", "CKK_EC", "CKK_SM1", "CKK_AES", "CKC_X_509", "CKC_WTLS",
    "512", "1024", "2048", "16", "0", "ALL_ONES",
]
# fuzz_support.cpp: Input::Length's table.
LENGTHS = [0, 1, 2, 4, 7, 8, 16, 20, 32, 64, 128, 255, 256, 4096, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
           0x100000000, 0x100000004, (1 << 63) - 1, (1 << 64) - 2, (1 << 64) - 1, (1 << 64) - 8,
           (1 << 64) - 4096]
FORM_BYTES, FORM_ULONG, FORM_BOOL, FORM_NULL, FORM_ARRAY, FORM_SHORT, FORM_KNOWN = range(7)
# templates_fuzzer.cpp: AddTokenValues, in its order.
KNOWN_VALUES = ["token certificate", "token modulus", "token exponent", "token id", "SM2 curve"]
OUT_QUERY, OUT_EXACT, OUT_LYING, OUT_ARRAY = range(4)


def u16(n):
    return struct.pack(">H", n)


def u32(n):
    return struct.pack(">I", n)


def length(n):
    return bytes([LENGTHS.index(n)])


def type_byte(name):
    return bytes([ATTRIBUTE_TYPES.index(name)])


# Attribute builders for input templates: (type, form and its bytes).
def raw(name, value):
    return type_byte(name) + bytes([FORM_BYTES]) + u16(len(value)) + value


def ulong(name, value):
    return type_byte(name) + bytes([FORM_ULONG, ULONG_VALUES.index(value)])


def boolean(name, value):
    return type_byte(name) + bytes([FORM_BOOL, value])


def null(name, stated):
    return type_byte(name) + bytes([FORM_NULL]) + length(stated)


def array(name, attributes):
    return type_byte(name) + bytes([FORM_ARRAY]) + template(attributes)


def short(name, value):
    return type_byte(name) + bytes([FORM_SHORT, len(value)]) + value


def known(name, value):
    return type_byte(name) + bytes([FORM_KNOWN, KNOWN_VALUES.index(value)])


def template(attributes):
    return bytes([len(attributes)]) + b"".join(attributes)


def null_template(count):
    return bytes([0xF0 | count])


# Attribute builders for output templates.
def query(name, stated=0):
    return type_byte(name) + bytes([OUT_QUERY]) + length(stated)


def exact(name, size):
    return type_byte(name) + bytes([OUT_EXACT]) + u16(size)


def lying(name, stated):
    return type_byte(name) + bytes([OUT_LYING]) + length(stated)


def out_array(name, attributes):
    return type_byte(name) + bytes([OUT_ARRAY]) + template(attributes)


def make_certificate(key="rsa:1024", subject="/CN=Seed"):
    with tempfile.TemporaryDirectory() as directory:
        der = os.path.join(directory, "cert.der")
        command = ["openssl", "req", "-x509", "-newkey", key, "-nodes", "-keyout",
                   os.path.join(directory, "key.pem"), "-subj", subject, "-days", "30", "-outform", "DER",
                   "-out", der]
        if key.startswith("ec"):
            command[3:5] = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
        subprocess.run(command, check=True, capture_output=True)
        with open(der, "rb") as f:
            return f.read()


# ----------------------------------------------------------------- templates
TEMPLATE_OPS = {name: i for i, name in enumerate(["create", "find", "set", "get", "destroy", "size", "copy",
                                                  "fault"])}


def op(name, *arguments):
    return bytes([TEMPLATE_OPS[name]]) + b"".join(arguments)


def handle(index):
    return bytes([index])


def templates_seeds(certificate):
    data_object = template([ulong("CLASS", "CKO_DATA"), raw("LABEL", b"seed"), raw("APPLICATION", b"app"),
                            raw("VALUE", b"hello")])
    token_data = template([ulong("CLASS", "CKO_DATA"), boolean("TOKEN", 1), raw("LABEL", b"stored"),
                           raw("OBJECT_ID", bytes.fromhex("0603550403")), raw("VALUE", bytes(range(100)))])
    sm1_key = template([ulong("CLASS", "CKO_SECRET_KEY"), ulong("KEY_TYPE", "CKK_SM1"), raw("VALUE", bytes(16))])
    rsa_public = template([ulong("CLASS", "CKO_PUBLIC_KEY"), ulong("KEY_TYPE", "CKK_RSA"),
                           raw("MODULUS", b"\xC3" + bytes(range(127))), raw("PUBLIC_EXPONENT", b"\x01\x00\x01")])
    cert = template([ulong("CLASS", "CKO_CERTIFICATE"), ulong("CERTIFICATE_TYPE", "CKC_X_509"),
                     raw("VALUE", certificate), raw("LABEL", b"cert")])
    token_cert = template([ulong("CLASS", "CKO_CERTIFICATE"), ulong("CERTIFICATE_TYPE", "CKC_X_509"),
                           boolean("TOKEN", 1), raw("VALUE", certificate)])
    read_all = template([query("LABEL"), exact("VALUE", 64), lying("VALUE", 0xFFFFFFFF), query("CLASS", 4096),
                         exact("TOKEN", 1), exact("CLASS", 4), lying("ID", (1 << 64) - 1)])
    return {
        "data_object": op("create", data_object) + op("get", handle(0), read_all) +
        op("set", handle(0), template([raw("LABEL", b"changed"), raw("VALUE", b"")])) +
        op("find", template([ulong("CLASS", "CKO_DATA")]), b"\x04") + op("destroy", handle(0)),
        "token_data_object": op("create", token_data) + op("set", handle(0), template([raw("VALUE", b"x" * 300)])) +
        op("get", handle(0), read_all) + op("size", handle(0)) + op("destroy", handle(0)),
        "sm1_key": op("create", sm1_key) +
        op("get", handle(0), template([exact("VALUE", 16), exact("SENSITIVE", 1), query("EXTRACTABLE")])) +
        op("set", handle(0), template([boolean("SENSITIVE", 0), boolean("EXTRACTABLE", 1)])),
        "rsa_public_key": op("create", rsa_public) +
        op("get", handle(0), template([query("MODULUS"), exact("MODULUS_BITS", 8), exact("PUBLIC_EXPONENT", 2)])),
        "certificate": op("create", cert) +
        op("get", handle(0), template([query("SUBJECT"), exact("ISSUER", 512), lying("SERIAL_NUMBER", 1 << 32),
                                       exact("ID", 20), query("TRUSTED")])),
        "token_certificate": op("create", token_cert) + op("destroy", handle(0)),
        "nested_arrays": op("create", template([
            ulong("CLASS", "CKO_SECRET_KEY"), ulong("KEY_TYPE", "CKK_SM1"), raw("VALUE", bytes(16)),
            array("WRAP_TEMPLATE", [ulong("CLASS", "CKO_SECRET_KEY"), array("UNWRAP_TEMPLATE", [raw("LABEL", b"in")])]),
        ])) + op("get", handle(0), template([out_array("WRAP_TEMPLATE", [exact("CLASS", 8)]),
                                               query("UNWRAP_TEMPLATE", (1 << 64) - 1)])),
        "null_values": op("create", template([ulong("CLASS", "CKO_DATA"), null("LABEL", 0xFFFFFFFF),
                                              null("VALUE", 0)])) +
        op("create", template([ulong("CLASS", "CKO_DATA"), null("VALUE", 0)])) +
        op("set", handle(0), template([null("LABEL", 16), null("VALUE", 0)])) +
        op("find", template([null("LABEL", (1 << 64) - 1)]), b"\x01"),
        "odd_ulong_lengths": op("create", template([short("CLASS", b"\x00\x00\x00\x00"), raw("VALUE", b"v")])) +
        op("create", template([short("CLASS", bytes(9)), short("TOKEN", b"\x01\x01")])) +
        op("find", template([short("CLASS", b"\x01")]), b"\x02"),
        "null_templates": op("create", null_template(3)) + op("find", null_template(1), b"\x01") +
        op("create", data_object) + op("set", handle(0), null_template(2)) + op("get", handle(0), null_template(5)),
        "token_objects": op("find", template([]), b"\x0f") +
        op("get", handle(0), template([query("VALUE"), lying("VALUE", (1 << 64) - 8), exact("MODULUS", 256),
                                       query("PRIVATE_EXPONENT"), exact("LABEL", 3)])) +
        op("get", handle(1), read_all) + op("get", handle(2), read_all) + op("size", handle(1)) +
        op("copy", handle(0), template([boolean("TOKEN", 1), raw("LABEL", b"copy")])) +
        op("copy", handle(1), template([raw("LABEL", b"copy")])),
        "failed_writes": op("fault", fault("CreateFile")) + op("create", token_data) +
        op("fault", fault("WriteFile", 1, 2)) + op("create", token_data) + op("create", token_data) +
        op("set", handle(0), template([raw("LABEL", b"after")])) + op("fault", fault("DeleteFile", 1, 3)) +
        op("destroy", handle(0)) + op("fault", fault("ReadFile", 1, 1, "BUFFER_TOO_SMALL")) +
        op("set", handle(0), template([raw("VALUE", b"changed")])) + op("find", template([]), b"\x0f"),
        "token_own_certificate": op("create", template([
            ulong("CLASS", "CKO_CERTIFICATE"), ulong("CERTIFICATE_TYPE", "CKC_X_509"), boolean("TOKEN", 1),
            known("VALUE", "token certificate"), raw("LABEL", b"own")])) +
        op("get", handle(0), template([exact("ID", 20), query("LABEL")])) +
        op("create", template([ulong("CLASS", "CKO_PUBLIC_KEY"), ulong("KEY_TYPE", "CKK_RSA"),
                               known("MODULUS", "token modulus"), known("PUBLIC_EXPONENT", "token exponent"),
                               known("ID", "token id")])) +
        op("find", template([known("ID", "token id")]), b"\x0f") +
        op("create", template([ulong("CLASS", "CKO_PUBLIC_KEY"), ulong("KEY_TYPE", "CKK_EC"),
                               known("EC_PARAMS", "SM2 curve"), raw("EC_POINT", b"\x04" + bytes(64))])),
        "modify_keys": op("find", template([ulong("CLASS", "CKO_PRIVATE_KEY")]), b"\x01") +
        op("copy", handle(0), template([boolean("SENSITIVE", 0), boolean("EXTRACTABLE", 1)])) +
        op("create", template([ulong("CLASS", "CKO_PRIVATE_KEY"), ulong("KEY_TYPE", "CKK_RSA"),
                               raw("MODULUS", bytes(64)), raw("PRIVATE_EXPONENT", bytes(64))])),
    }


# ----------------------------------------------------------------- token load
DATA_PREFIX = "qz_data_"
IDENTITY_TAG = CKA_VENDOR_DEFINED | 0x515A0001
CKA_LABEL, CKA_APPLICATION, CKA_VALUE, CKA_OBJECT_ID = 3, 0x10, 0x11, 0x12


def tlv(elements, count=None):
    body = b"".join(u32(tag) + u32(len(value)) + value for tag, value in elements)
    return u32(len(elements) if count is None else count) + body


def identified(object_id, generation, elements, replaced_number=0, replaced_digest=bytes(32), spoil=False):
    """A data file as the module writes it: the identity element first."""
    identity = bytes([1]) + object_id + u32(generation) + u32(replaced_number) + replaced_digest + bytes(32)
    data = bytearray(tlv([(IDENTITY_TAG, identity)] + elements))
    digest_at = 4 + 8 + 1 + 16 + 4 + 4 + 32
    data[digest_at:digest_at + 32] = hashlib.sha256(bytes(data)).digest()
    if spoil:
        data[-1] ^= 1
    return bytes(data)


def data_file(number, contents, user_read=False, slack=0):
    return bytes([number - 1, 1 if user_read else 0, slack]) + u16(len(contents)) + contents


def odd_file(index, contents):
    return bytes([0xFF, index, 0, 0]) + u16(len(contents)) + contents


def token_input(files, certificate=b"", container=0, login=False, device_fault=None):
    flags = (0xA1 if login else 0) | (container << 1) | (0x08 if device_fault else 0)
    return bytes([flags]) + (device_fault or b"") + bytes([len(files)]) + b"".join(files) + certificate


def token_load_seeds(certificate, ec_certificate):
    plain = tlv([(CKA_LABEL, b"label"), (CKA_APPLICATION, b"app"), (CKA_VALUE, b"value"),
                 (CKA_OBJECT_ID, bytes.fromhex("06032a0304"))])
    first = identified(b"A" * 16, 1, [(CKA_LABEL, b"first"), (CKA_VALUE, b"one")])
    second = identified(b"A" * 16, 2, [(CKA_LABEL, b"second")], replaced_number=1,
                        replaced_digest=hashlib.sha256(first).digest())
    return {
        "plain_file": token_input([data_file(1, plain)]),
        "empty_object": token_input([data_file(7, u32(0))]),
        "unfinished": token_input([data_file(2, u32(0) + bytes(40)), data_file(3, identified(b"B" * 16, 1, [], spoil=True))]),
        "rewrite_pair": token_input([data_file(1, first), data_file(2, second)]),
        "same_generation": token_input([data_file(4, first), data_file(5, first)]),
        "lengths_past_end": token_input([data_file(1, u32(1) + u32(CKA_VALUE) + u32(0xFFFFFFF0) + b"abc"),
                                         data_file(2, u32(0xFFFFFFFF)), data_file(3, b"\x00\x00"),
                                         data_file(255, plain, slack=200)]),
        "repeated_tags": token_input([data_file(9, tlv([(CKA_LABEL, b"a"), (CKA_LABEL, b""), (0x1234, b"z" * 50),
                                                       (CKA_VALUE, b"v")]), user_read=True)], login=True),
        "odd_names": token_input([odd_file(i, plain) for i in range(8)]),
        "certificate_1": token_input([], certificate, container=1),
        "certificate_2": token_input([data_file(1, plain)], certificate, container=2),
        "ec_certificate": token_input([], ec_certificate, container=1),
        "truncated_certificate": token_input([], certificate[: len(certificate) // 2], container=2),
        "read_fails": token_input([data_file(1, plain), data_file(2, first)], device_fault=fault("ReadFile", 2)),
        "file_list_fails": token_input([data_file(1, plain)], device_fault=fault("EnumFiles", 1, 1, "BUFFER_TOO_SMALL")),
        "file_info_fails": token_input([data_file(3, plain)], device_fault=fault("GetFileInfo", 1, 2, "MEMORYERR")),
        "certificate_export_fails": token_input([], device_fault=fault("ExportCertificate", 1, 3)),
        "public_key_export_fails": token_input([], device_fault=fault("ExportPublicKey", 2, 1, "BUFFER_TOO_SMALL")),
        "container_open_fails": token_input([], device_fault=fault("OpenContainer", 2)),
        "connect_fails": token_input([data_file(1, plain)], device_fault=fault("ConnectDev", 1, 3, "DEVICE_REMOVED")),
        "long_certificate": token_input([], certificate + bytes(4200), container=1),
    }


# ----------------------------------------------------------------- call sequence
# call_sequence_fuzzer.cpp: the names of kFrequentCalls and kStateChangingCalls, in their order.
FREQUENT = ["slot_list", "slot_info", "token_info", "mechanism_list", "mechanism_info", "open_session",
            "close_session", "session_info", "sign_init", "sign", "sign_update", "sign_final", "digest_init",
            "digest", "digest_update", "digest_final", "encrypt_init", "encrypt", "encrypt_update",
            "encrypt_final", "find_init", "find", "find_final", "random", "seed_random", "create_key",
            "destroy", "verify_init", "verify", "info", "decrypt_init", "decrypt", "decrypt_update",
            "decrypt_final", "verify_update", "verify_final", "verify_recover_init", "verify_recover",
            "sign_recover_init", "digest_key", "operation_state", "others"]
STATE_CHANGING = ["initialize", "finalize", "close_all", "login", "logout", "generate_key_pair", "device_fault",
                  "plugging"]
# fuzz_support.cpp: kDeviceFunctions and kFaultCodes.
DEVICE_FUNCTIONS = [
    "EnumDev", "ConnectDev", "DisConnectDev", "GetDevInfo", "DevAuth", "GenRandom", "ChangePIN", "VerifyPIN",
    "UnblockPIN", "GetPINInfo", "ClearSecureState", "EnumApplication", "OpenApplication", "CloseApplication",
    "CreateFile", "DeleteFile", "EnumFiles", "GetFileInfo", "ReadFile", "WriteFile", "EnumContainer",
    "OpenContainer", "CloseContainer", "GetContainerType", "ImportCertificate", "ExportCertificate",
    "GenRSAKeyPair", "RSASignData", "GenECCKeyPair", "ExportPublicKey", "SetSymmKey", "EncryptInit", "Encrypt",
    "EncryptUpdate", "EncryptFinal", "DecryptInit", "Decrypt", "DecryptUpdate", "DecryptFinal", "CloseHandle",
    "DigestInit", "Digest", "DigestUpdate", "DigestFinal",
]
FAULT_CODES = ["FAIL", "MEMORYERR", "BUFFER_TOO_SMALL", "DEVICE_REMOVED", "FILE_NOT_EXIST", "NO_ROOM",
               "PIN_INCORRECT", "INVALIDHANDLEERR", "USER_NOT_LOGGED_IN", "INDATALENERR"]


def fault(function, nth=1, count=1, code="FAIL"):
    """The bytes of fuzz::InjectDeviceFault."""
    return bytes([DEVICE_FUNCTIONS.index(function), nth - 1, count - 1, FAULT_CODES.index(code)])
MECHANISMS = ["RSA_PKCS", "SHA1_RSA_PKCS", "SHA256_RSA_PKCS", "SHA384_RSA_PKCS", "SHA512_RSA_PKCS", "SM1_ECB",
              "SM1_CBC", "SM3", "SHA_1", "SHA256", "RSA_PKCS_KEY_PAIR_GEN", "EC_KEY_PAIR_GEN", "ECDSA",
              "RSA_PKCS_PSS", "AES_ECB", "SHA512", "MD5"]


def call(name, *arguments):
    if name in STATE_CHANGING:
        return bytes([0xFF, STATE_CHANGING.index(name)]) + b"".join(arguments)
    return bytes([FREQUENT.index(name)]) + b"".join(arguments)


WORK = b"\x00"  # the work session: the first of the input's sessions


def mechanism(name, parameter=None):
    if parameter is None:
        return bytes([MECHANISMS.index(name), 4])
    return bytes([MECHANISMS.index(name), 2, len(parameter)]) + parameter


def data(payload):
    return b"\x01" + u16(len(payload)) + payload


def null_data(stated):
    return b"\x00" + length(stated)


def out_query(stated=0):
    return b"\x00" + length(stated)


def out_exact(size):
    return b"\x01" + u16(size)


def out_lying(stated):
    return b"\x03" + length(stated)


OUT_NO_LENGTH = b"\x04"


def find_class(object_class):
    return call("find_init", WORK, template([ulong("CLASS", object_class)])) + call("find", WORK, b"\x00") + \
        call("find_final", WORK)


def sm1_key(value=bytes(16)):
    return call("create_key", b"\x01", b"\x01", b"\x01", value, WORK)


def call_sequence_seeds():
    private_key = find_class("CKO_PRIVATE_KEY")
    public_key = find_class("CKO_PUBLIC_KEY")
    message = bytes(range(20))
    return {
        "sign_rsa_pkcs": private_key + call("sign_init", WORK, mechanism("RSA_PKCS"), b"\x00") +
        call("sign", WORK, data(message), out_query()) + call("sign", WORK, data(message), out_exact(16)) +
        call("sign", WORK, data(message), out_exact(128)),
        "sign_in_parts": private_key + call("sign_init", WORK, mechanism("SHA256_RSA_PKCS"), b"\x00") +
        call("sign_update", WORK, data(b"part one")) + call("sign_update", WORK, null_data(16)) +
        call("sign_final", WORK, out_lying(0xFFFFFFFF)) + call("sign_final", WORK, OUT_NO_LENGTH),
        "digests": call("digest_init", WORK, mechanism("SM3")) + call("digest", WORK, data(b"abc"), out_query()) +
        call("digest", WORK, data(b"abc"), out_exact(32)) + call("digest_init", WORK, mechanism("SHA_1")) +
        call("digest_update", WORK, data(b"abc" * 100)) + call("digest_final", WORK, out_exact(4)) +
        call("digest_final", WORK, out_lying((1 << 64) - 1)) + call("digest_init", WORK, mechanism("SHA256")) +
        call("digest", WORK, null_data(0), out_exact(32)),
        "sm1_ecb": sm1_key() + call("encrypt_init", WORK, mechanism("SM1_ECB"), b"\x00") +
        call("encrypt", WORK, data(bytes(32)), out_query()) + call("encrypt", WORK, data(bytes(32)), out_exact(32)),
        "sm1_cbc_parts": sm1_key(bytes(range(16))) +
        call("encrypt_init", WORK, mechanism("SM1_CBC", bytes(16)), b"\x00") +
        call("encrypt_update", WORK, data(bytes(20)), out_exact(16)) +
        call("encrypt_update", WORK, data(bytes(12)), out_lying(4096)) + call("encrypt_final", WORK, out_query()) +
        call("encrypt_final", WORK, out_exact(16)),
        "sm1_short_iv": sm1_key() + call("encrypt_init", WORK, mechanism("SM1_CBC", bytes(8)), b"\x00") +
        call("encrypt_init", WORK, mechanism("SM1_ECB"), b"\x00") + call("encrypt", WORK, data(bytes(15)), out_exact(16)),
        "sm1_decrypt": sm1_key() + call("decrypt_init", WORK, mechanism("SM1_CBC", bytes(16)), b"\x00") +
        call("decrypt_update", WORK, data(bytes(24)), out_exact(16)) +
        call("decrypt_update", WORK, data(bytes(8)), out_query()) +
        call("decrypt_update", WORK, data(bytes(8)), out_exact(16)) + call("decrypt_final", WORK, out_exact(0)) +
        call("decrypt_init", WORK, mechanism("SM1_ECB"), b"\x00") +
        call("decrypt", WORK, data(bytes(32)), out_lying((1 << 64) - 1)),
        "verify_parts": public_key + call("verify_init", WORK, mechanism("SHA256_RSA_PKCS"), b"\x00") +
        call("verify_update", WORK, data(message)) + call("verify_final", WORK, data(bytes(128))) +
        call("verify_recover_init", WORK, mechanism("RSA_PKCS"), b"\x00") +
        call("verify_recover", WORK, data(bytes(128)), out_exact(128)) +
        call("sign_recover_init", WORK, mechanism("RSA_PKCS"), b"\x00") + call("digest_key", WORK, b"\x00") +
        call("operation_state", WORK, out_query()),
        "failing_device": call("device_fault", fault("RSASignData")) + private_key +
        call("sign_init", WORK, mechanism("RSA_PKCS"), b"\x00") + call("sign", WORK, data(message), out_exact(128)) +
        call("device_fault", fault("EncryptUpdate", 1, 2)) + sm1_key() +
        call("encrypt_init", WORK, mechanism("SM1_ECB"), b"\x01") +
        call("encrypt_update", WORK, data(bytes(32)), out_exact(32)) + call("device_fault", fault("DigestInit")) +
        call("digest_init", WORK, mechanism("SM3")) + call("device_fault", fault("GenRandom", 1, 1, "MEMORYERR")) +
        call("random", WORK, u16(32), b"\x01") + call("device_fault", fault("GenECCKeyPair")) +
        call("generate_key_pair", WORK, mechanism("EC_KEY_PAIR_GEN"), b"\x01", b"\x00", b"\x01", b"\x01"),
        "token_removed": call("open_session", b"\x01", b"\x00") + private_key +
        call("sign_init", WORK, mechanism("SHA256_RSA_PKCS"), b"\x00") + call("plugging", b"\x00", b"\x00") +
        call("slot_list", b"\x01", b"\x00", b"\x00") + call("sign", WORK, data(message), out_exact(128)) +
        call("session_info", WORK) + call("plugging", b"\x00", b"\x01") + call("slot_list", b"\x01", b"\x00", b"\x00") +
        call("open_session", b"\x00", b"\x00") + call("token_info", b"\x01"),
        "other_calls": b"".join(call("others", WORK, b"\x00") + data(b"abc") + out_exact(16) + bytes([k])
                                for k in range(4)) +
        call("others", WORK, b"\x01", mechanism("AES_ECB"), template([]), b"\x00") +
        call("others", WORK, b"\x05", b"\x00") + call("others", WORK, b"\x06", b"\x01") +
        call("others", WORK, b"\x07", data(b"state"), b"\x00", b"\x00") + call("others", WORK, b"\x08", b"\x00"),
        "verify": public_key + call("verify_init", WORK, mechanism("SHA1_RSA_PKCS"), b"\x00") +
        call("verify", WORK, data(message), data(bytes(128))),
        "random": call("random", WORK, u16(64), b"\x01") + call("random", WORK, u16(4096), b"\x01") +
        call("random", WORK, u16(16), b"\x00") + call("seed_random", WORK, data(b"seed")),
        "slots_and_mechanisms": call("slot_list", b"\x01", b"\x00", b"\x00") +
        call("slot_list", b"\x00", b"\x01", length(1), b"\x00") + call("slot_info", b"\x00") +
        call("token_info", b"\x00") + call("token_info", b"\x03") + call("mechanism_list", b"\x00", b"\x00", b"\x00") +
        call("mechanism_list", b"\x01", length(2), b"\x00", b"\x00") + call("mechanism_info", b"\x00", b"\x05") +
        call("info", b"\x01"),
        "sessions": call("open_session", b"\x00", b"\x01") + call("session_info", b"\x01") +
        call("open_session", b"\x01", b"\x00") + call("close_session", b"\x01") + call("close_session", b"\x01") +
        call("session_info", b"\x01"),
        "login_logout": call("logout", WORK) + call("login", WORK, b"\x00", b"\x02") +
        call("login", WORK, b"\x00", b"\x00") + call("logout", WORK) + call("login", WORK, b"\x01", b"\x01") +
        call("open_session", b"\x00", b"\x01") + call("logout", WORK),
        "finalize_initialize": call("finalize", b"\x01") + call("slot_list", b"\x01", b"\x00", b"\x00") +
        call("initialize", b"\x01", b"\x00", b"\x01") + call("initialize", b"\x01", b"\x01", b"\x01") +
        call("open_session", b"\x00", b"\x00") + call("close_all", b"\x00") + call("finalize", b"\x01"),
        "generate_sm2": call("generate_key_pair", WORK, mechanism("EC_KEY_PAIR_GEN"), b"\x01", b"\x00", b"\x01",
                             b"\x01") + private_key + call("sign_init", WORK, mechanism("RSA_PKCS"), b"\x00"),
        "generate_refused": call("generate_key_pair", WORK, mechanism("RSA_PKCS_KEY_PAIR_GEN"), b"\x01", b"\x01",
                                 b"\x00", b"\x01") +
        call("generate_key_pair", WORK, mechanism("EC_KEY_PAIR_GEN"), b"\x01", b"\x00", b"\x00", b"\x01") +
        call("generate_key_pair", WORK, mechanism("RSA_PKCS_KEY_PAIR_GEN"), b"\x01", b"\x00", b"\x00", b"\x00"),
        "generate_rsa": call("generate_key_pair", WORK, mechanism("RSA_PKCS_KEY_PAIR_GEN"), b"\x01", b"\x00",
                             b"\x00", b"\x01") +
        call("sign_init", WORK, mechanism("SHA512_RSA_PKCS"), b"\x01") + call("sign", WORK, data(message), out_exact(128)),
        "operations_without_init": call("sign", WORK, data(message), out_exact(128)) +
        call("encrypt_final", WORK, out_query()) + call("digest_update", WORK, data(b"x")) +
        call("find", WORK, b"\x00") + call("sign_init", WORK, mechanism("ECDSA"), b"\x00") +
        call("destroy", WORK, b"\x00"),
    }


def write(target, seeds):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    for name, contents in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(contents)


def main():
    certificate = make_certificate()
    write("templates", templates_seeds(certificate))
    write("token_load", token_load_seeds(make_certificate(subject="/CN=Other"), make_certificate(key="ec")))
    write("call_sequence", call_sequence_seeds())
    return 0


if __name__ == "__main__":
    sys.exit(main())
