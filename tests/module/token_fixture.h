// A module test with a software token that holds two key containers with
// self-signed certificates (RSA-1024 and RSA-2048) and a few files, on a
// bound slot 1, and helpers to search and read attributes.
#pragma once

#include "module_fixture.h"

class TokenTest : public ModuleTest {
protected:
    void SetUp() override;

    void Refresh();
    CK_SESSION_HANDLE Open(CK_FLAGS flags = 0, CK_SLOT_ID slot = 1);
    void LoginUser(CK_SESSION_HANDLE session);
    // Every handle a search with this template returns, in order.
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> search = {});
    std::vector<CK_OBJECT_HANDLE> FindClass(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass);
    // One attribute's value; empty with *rv set when it cannot be read.
    std::string Attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                          CK_RV *rv = nullptr);
    // The one object of the class with the label; CK_INVALID_HANDLE (and a
    // failure) unless there is exactly one.
    CK_OBJECT_HANDLE Labelled(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                              const std::string &label);
    CK_ULONG UlongAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    void AddFile(const std::string &name, const std::string &hex);
};

// The bytes of a data file holding the given (tag, value) elements.
std::string DataFileHex(const std::vector<std::pair<uint32_t, std::string>> &elements);
