/* A device library that exports only the functions that list and connect
   devices: what the doctor must report as a library lacking the rest. */
#define STUB_EXPORT __attribute__((visibility("default")))

STUB_EXPORT unsigned int SKF_EnumDev(int present, char *names, unsigned int *size) {
    (void)present;
    (void)names;
    *size = 0;
    return 0;
}

STUB_EXPORT unsigned int SKF_ConnectDev(char *name, void **device) {
    (void)name;
    *device = 0;
    return 0x0A000001;
}

STUB_EXPORT unsigned int SKF_DisConnectDev(void *device) {
    (void)device;
    return 0;
}
