#include "base/trace.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "base/platform.h"
#include "base/secret_attributes.h"
#include "base/settings.h"

namespace {

// Text of one entry, built in memory and written at once: in the buffer's
// own bytes while it fits (nearly every entry does), else in a block of the
// C library's heap, not the module's counted heap blocks: the trace must not
// change what a test of allocation failures sees. A failed allocation marks
// the buffer broken and the entry is dropped.
constexpr size_t kInlineTrace = 1024;

struct TRACE_BUFFER {
    char *text;
    size_t length;
    size_t capacity;
    bool broken;
    char inlineText[kInlineTrace];
};

void BeginBuffer(TRACE_BUFFER *buffer) {
    buffer->text = buffer->inlineText;
    buffer->length = 0;
    buffer->capacity = sizeof buffer->inlineText;
    buffer->broken = false;
    buffer->inlineText[0] = '\0';
}

// The bytes of one value a dump shows at most; a longer value is shown up to
// there and then " ...". A caller's stated length never sizes the entry.
constexpr size_t kMaxDumpedValue = 4096;

bool Reserve(TRACE_BUFFER *buffer, size_t more) {
    if (buffer->broken) return false;
    if (more > SIZE_MAX / 2 - buffer->length - 1) {
        buffer->broken = true;
        return false;
    }
    if (buffer->length + more + 1 <= buffer->capacity) return true;
    size_t capacity = buffer->capacity;
    while (capacity < buffer->length + more + 1) capacity *= 2;
    bool onHeap = buffer->text != buffer->inlineText;
    char *grown = static_cast<char *>(realloc(onHeap ? buffer->text : nullptr, capacity));
    if (grown == nullptr) {
        buffer->broken = true;
        return false;
    }
    if (!onHeap) memcpy(grown, buffer->inlineText, buffer->length + 1);
    buffer->text = grown;
    buffer->capacity = capacity;
    return true;
}

// Formats straight into the room the buffer has; only text longer than that
// room is formatted a second time, into the grown buffer.
void AppendFormatV(TRACE_BUFFER *buffer, const char *format, va_list arguments) {
    if (buffer->broken) return;
    va_list copy;
    va_copy(copy, arguments);
    size_t room = buffer->capacity - buffer->length;
    int needed = vsnprintf(buffer->text + buffer->length, room, format, arguments);
    if (needed >= 0 && static_cast<size_t>(needed) >= room) {
        if (Reserve(buffer, static_cast<size_t>(needed)))
            vsnprintf(buffer->text + buffer->length, buffer->capacity - buffer->length, format, copy);
        else
            needed = -1;
    }
    va_end(copy);
    if (needed < 0) {
        buffer->broken = true;
        return;
    }
    buffer->length += static_cast<size_t>(needed);
}

// Appends bytes that need no formatting.
void AppendText(TRACE_BUFFER *buffer, const char *text, size_t length) {
    if (!Reserve(buffer, length)) return;
    memcpy(buffer->text + buffer->length, text, length);
    buffer->length += length;
    buffer->text[buffer->length] = '\0';
}

// The local time of an entry, as PlatformLocalTime writes it, made once per
// second (and per thread, so that no lock is needed for it).
const char *EntryTime(size_t *length) {
    thread_local time_t madeAt = static_cast<time_t>(-1);
    thread_local char text[32];
    thread_local size_t textLength = 0;
    time_t now = time(nullptr);
    if (now != madeAt) {
        PlatformLocalTime(text, sizeof text);
        textLength = strlen(text);
        madeAt = now;
    }
    *length = textLength;
    return text;
}

void AppendFormat(TRACE_BUFFER *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(TRACE_BUFFER *buffer, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    AppendFormatV(buffer, format, arguments);
    va_end(arguments);
}

// Writes the entry out: a time-stamped entry as an entry of its own, which
// may start a new file, and a template dump as the continuation of the
// thread's last entry, into the file its begin line went to.
enum TRACE_ENTRY_KIND { TRACE_STAMPED, TRACE_CONTINUATION };

void WriteOut(TRACE_BUFFER *buffer, TRACE_ENTRY_KIND kind) {
    const MODULE_SETTINGS &settings = Settings();
    if (!buffer->broken && buffer->length != 0) {
        if (kind == TRACE_STAMPED)
            PlatformAppendToFile(settings.traceLog, buffer->text, buffer->length, settings.traceMaxSize);
        else
            PlatformAppendContinuation(settings.traceLog, buffer->text, buffer->length);
    }
    if (buffer->text != buffer->inlineText) free(buffer->text);
}

// The value of an attribute that is secret in some class is never dumped: a
// template does not say which class its object has.
void AppendAttribute(TRACE_BUFFER *buffer, const CK_ATTRIBUTE &attribute, CK_ULONG index,
                     TRACE_TEMPLATE_FORM form) {
    const bool secret = IsSecretInSomeClass(attribute.type);
    AppendFormat(buffer, "\ttemplate %lu:\n", static_cast<unsigned long>(index));
    AppendFormat(buffer, "\ttype: 0x%lx\n", static_cast<unsigned long>(attribute.type));
    if (attribute.pValue == nullptr && !secret) {
        if (form == TRACE_LENGTHS_ONLY) {
            AppendFormat(buffer, "%s", "\tget length only.\n\n");
        } else {
            AppendFormat(buffer, "\tlength: 0x%lx\n", static_cast<unsigned long>(attribute.ulValueLen));
            AppendFormat(buffer, "%s", "\t(value unset.)\n\n");
        }
        return;
    }
    AppendFormat(buffer, "\tlength: 0x%lx\n", static_cast<unsigned long>(attribute.ulValueLen));
    if (form != TRACE_WITH_VALUES || attribute.pValue == nullptr || secret ||
        attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return;
    const size_t shown = attribute.ulValueLen < kMaxDumpedValue ? attribute.ulValueLen : kMaxDumpedValue;
    if (!Reserve(buffer, 8 + 3 * shown)) return;
    memcpy(buffer->text + buffer->length, "\tvalue:", 7);
    buffer->length += 7;
    const unsigned char *bytes = static_cast<const unsigned char *>(attribute.pValue);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < shown; i++) {
        // " %x" of the byte: a blank and the byte in hexadecimal without a leading zero.
        buffer->text[buffer->length++] = ' ';
        if (bytes[i] >= 0x10) buffer->text[buffer->length++] = digits[bytes[i] >> 4];
        buffer->text[buffer->length++] = digits[bytes[i] & 0x0F];
    }
    buffer->text[buffer->length] = '\0';
    AppendFormat(buffer, "%s", shown < attribute.ulValueLen ? " ...\n\n" : "\n\n");
}

// The thread's entry held for the template dumps that follow it
// (TraceLineWithDumps): they join it, and it goes out whole at the thread's
// next TraceLine.
thread_local TRACE_BUFFER heldEntry;
thread_local bool entryHeld = false;

void WriteHeldEntry() {
    if (!entryHeld) return;
    entryHeld = false;
    WriteOut(&heldEntry, TRACE_STAMPED);
}

void AppendStampedLine(TRACE_BUFFER *buffer, const char *format, va_list arguments) {
    size_t whenLength = 0;
    const char *when = EntryTime(&whenLength);
    AppendText(buffer, "* ", 2);
    AppendText(buffer, when, whenLength);
    AppendFormatV(buffer, format, arguments);
    AppendText(buffer, "\n", 1);
}

void AppendTemplate(TRACE_BUFFER *buffer, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                    TRACE_TEMPLATE_FORM form) {
    AppendText(buffer, "\tTemplate detail:\n", 18);
    if (pTemplate != nullptr)
        for (CK_ULONG i = 0; i < ulCount; i++) AppendAttribute(buffer, pTemplate[i], i, form);
}

}  // namespace

void TraceLine(const char *format, ...) {
    WriteHeldEntry();
    if (!Settings().traceOn) return;
    TRACE_BUFFER buffer;
    BeginBuffer(&buffer);
    va_list arguments;
    va_start(arguments, format);
    AppendStampedLine(&buffer, format, arguments);
    va_end(arguments);
    WriteOut(&buffer, TRACE_STAMPED);
}

void TraceLineWithDumps(const char *format, ...) {
    WriteHeldEntry();
    if (!Settings().traceOn) return;
    BeginBuffer(&heldEntry);
    va_list arguments;
    va_start(arguments, format);
    AppendStampedLine(&heldEntry, format, arguments);
    va_end(arguments);
    entryHeld = true;
}

void TraceTemplate(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, TRACE_TEMPLATE_FORM form) {
    if (!Settings().traceOn) return;
    if (entryHeld) {
        AppendTemplate(&heldEntry, pTemplate, ulCount, form);
        return;
    }
    TRACE_BUFFER buffer;
    BeginBuffer(&buffer);
    AppendTemplate(&buffer, pTemplate, ulCount, form);
    WriteOut(&buffer, TRACE_CONTINUATION);
}
