/* A Windows application of the module in a folder of its own: loads
   zevizivevodar.dll by the full wide-character path of that folder and
   counts the slots with a token, with the settings beside the DLL.
     wide_folder_client PARENT NAME-IN-UTF-16-HEX
   The folder is PARENT\NAME; the name comes as hexadecimal UTF-16 code
   units because a command line of the ANSI code page cannot carry it.
   Prints "initialize RV slots COUNT" and exits 0 when the calls were made. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "base/cryptoki.h"

int main(int argc, char **argv) {
    if (argc != 3 || strlen(argv[2]) % 4 != 0) {
        fprintf(stderr, "usage: wide_folder_client PARENT NAME-IN-UTF-16-HEX\n");
        return 2;
    }
    wchar_t path[MAX_PATH * 2];
    int length = MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH);
    if (length <= 0) return 2;
    size_t at = (size_t)length - 1;
    path[at++] = L'\\';
    for (const char *unit = argv[2]; *unit != '\0' && at < MAX_PATH; unit += 4) {
        unsigned value = 0;
        if (sscanf(unit, "%4x", &value) != 1) return 2;
        path[at++] = (wchar_t)value;
    }
    wcscpy(path + at, L"\\zevizivevodar.dll");
    /* The settings come from beside the DLL, not from the parent's file. */
    SetEnvironmentVariableW(L"QZ_PKCS11_CONF", NULL);
    HMODULE module = LoadLibraryW(path);
    if (module == NULL) {
        fprintf(stderr, "LoadLibraryW: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    CK_C_GetFunctionList getFunctionList =
        (CK_C_GetFunctionList)(void *)GetProcAddress(module, "C_GetFunctionList");
    CK_FUNCTION_LIST_PTR p11 = NULL;
    if (getFunctionList == NULL || getFunctionList(&p11) != CKR_OK) return 1;
    CK_RV rv = p11->C_Initialize(NULL);
    CK_ULONG count = 0;
    if (rv == CKR_OK) p11->C_GetSlotList(CK_TRUE, NULL, &count);
    printf("initialize %lu slots %lu\n", (unsigned long)rv, (unsigned long)count);
    p11->C_Finalize(NULL);
    return 0;
}
