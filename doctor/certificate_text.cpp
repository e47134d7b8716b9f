// The certificate fields the doctor shows, read with OpenSSL.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include "doctor/token_contents.h"

namespace {

// Prints the time into a memory BIO and copies the bytes out before BIO_free, because `data`
// points into the BIO's own storage. A failed allocation or print gives an empty string.
std::string TimeText(const ASN1_TIME *time) {
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return std::string();
    std::string text;
    if (ASN1_TIME_print(bio, time) == 1) {
        char *data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        if (length > 0) text.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    return text;
}

std::string NameText(const X509_NAME *name) {
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return std::string();
    std::string text;
    // Clearing ASN1_STRFLGS_ESC_MSB keeps non-ASCII characters as UTF-8: é stays é instead of
    // becoming \C3\A9.
    if (X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char *data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        if (length > 0) text.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    return text;
}

}  // namespace

bool DescribeCertificate(const unsigned char *der, size_t length, CERTIFICATE_TEXT *text) {
    // d2i_X509 advances the pointer it is given, so it gets a copy.
    const unsigned char *at = der;
    X509 *certificate = d2i_X509(nullptr, &at, static_cast<long>(length));
    if (certificate == nullptr) return false;
    text->subject = NameText(X509_get_subject_name(certificate));
    text->notBefore = TimeText(X509_get0_notBefore(certificate));
    text->notAfter = TimeText(X509_get0_notAfter(certificate));
    // X509_cmp_current_time returns 0 for a time it cannot read, so such a date sets neither flag.
    text->notYetValid = X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0;
    text->expired = X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0;
    X509_free(certificate);
    return true;
}
