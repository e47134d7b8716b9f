// Step 3's reading of the application the module shows: PIN retry counts,
// containers as the module's token load reads them, data files.
#pragma once

#include <string>

#include "doctor/report.h"

// Reports the open application's contents (named `name`); the
// application stays open.
void ReportApplicationContents(Report &report, void *application, const std::string &name);

// A DER certificate's subject and validity, from OpenSSL; false when the
// bytes are no certificate.
struct CERTIFICATE_TEXT {
    std::string subject;
    std::string notBefore;
    std::string notAfter;
    bool expired = false;
    bool notYetValid = false;
};
bool DescribeCertificate(const unsigned char *der, size_t length, CERTIFICATE_TEXT *text);
