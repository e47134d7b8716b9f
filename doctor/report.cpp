/*
 * Writes findings as indented text at once or, with --json, gathers them in document_, which
 * Finish prints as a whole. Key puts the comma and the name before a member, while Open and Close
 * keep one entry of first_ for each open container, so a Begin call needs its matching End call,
 * innermost first. Problems and notes also go into lists of their own, whichever form is written.
 * Finish works out the exit code from the problems and usable_, and with --json adds both lists to
 * the document.
 */
#include "doctor/report.h"

#include <stdio.h>

namespace {

// The length of the UTF-8 sequence at `at` (1 to 4), 0 when it is none.
size_t Utf8Length(const std::string &text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    // The top bits of the lead byte give the length: 0xE4 shifted right by 4 is 0xE, so three
    // bytes. A continuation byte such as 0x80 fits no row and gives 0.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // Must come before the loop, which would otherwise read past the end of a text cut off inside
    // a sequence.
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = 1; i < length; i++)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8Length(text, i);
        // Only the one bad byte is replaced; the scan takes up again at the next byte, so good
        // text after it is kept.
        if (length == 0) {
            out.append("\\ufffd");
            i++;
            continue;
        }
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out.append(escaped);
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    out.push_back('"');
    return out;
}

// Must run before each value, since it alone places commas. A null key is for the elements of a
// list, which have no name.
void Report::Key(const char *key) {
    if (!first_.back()) document_.push_back(',');
    first_.back() = false;
    if (key != nullptr) document_.append(JsonString(key)).push_back(':');
}

void Report::Open(const char *key, char bracket) {
    Key(key);
    document_.push_back(bracket);
    first_.push_back(true);
}

// The parent's entry in first_ needs no change here: Key already cleared it when this container
// was opened.
void Report::Close(char bracket) {
    document_.push_back(bracket);
    first_.pop_back();
}

void Report::Line(const std::string &text) {
    if (json_) return;
    printf("%*s%s\n", depth_ * 2, "", text.c_str());
    fflush(stdout);
}

void Report::Labelled(const char *label, const std::string &value) {
    if (label == nullptr) return;
    std::string line = label;
    Line(line.append(": ").append(value));
}

void Report::BeginSection(const char *key, const char *title) {
    if (json_) return Open(key, '{');
    // In text mode first_ keeps its single entry, which here means that no section has been
    // printed yet, so the first heading gets no blank line before it.
    printf("%s== %s\n", depth_ == 0 && !first_.back() ? "\n" : "", title);
    first_.back() = false;
    depth_ = 1;
}

void Report::EndSection() {
    if (json_) return Close('}');
    depth_ = 0;
}

void Report::BeginList(const char *key, const char *title) {
    if (json_) return Open(key, '[');
    Line(std::string(title) + ":");
    depth_++;
}

void Report::EndList() {
    if (json_) return Close(']');
    depth_--;
}

void Report::BeginItem(const std::string &title) {
    if (json_) return Open(nullptr, '{');
    Line("- " + title);
    depth_++;
}

void Report::EndItem() {
    if (json_) return Close('}');
    depth_--;
}

void Report::Text(const char *key, const char *label, const std::string &value) {
    if (!json_) return Labelled(label, value);
    Key(key);
    document_.append(JsonString(value));
}

void Report::Number(const char *key, const char *label, unsigned long long value) {
    if (!json_) return Labelled(label, std::to_string(value));
    Key(key);
    document_.append(std::to_string(value));
}

void Report::Flag(const char *key, const char *label, bool value) {
    if (!json_) return Labelled(label, value ? "yes" : "no");
    Key(key);
    document_.append(value ? "true" : "false");
}

void Report::Problem(DOCTOR_EXIT code, const std::string &message) {
    problems_.push_back(FINDING{code, message});
    Line("PROBLEM: " + message);
}

void Report::Note(const std::string &message) {
    notes_.push_back(message);
    Line("note: " + message);
}

bool Report::HasProblem(DOCTOR_EXIT code) const {
    for (const FINDING &problem : problems_)
        if (problem.code == code) return true;
    return false;
}

int Report::Finish() {
    int code = DOCTOR_USABLE;
    // The lowest code wins: problems with codes 5 and 3 give 3. DOCTOR_USABLE serves as "none
    // found yet", so the first problem is taken whatever its code.
    for (const FINDING &problem : problems_)
        if (code == DOCTOR_USABLE || problem.code < code) code = problem.code;
    if (usable_) code = DOCTOR_USABLE;
    // Without a usable token the code is never 0, even when no step named a problem.
    if (!usable_ && code == DOCTOR_USABLE) code = DOCTOR_MODULE;
    if (!json_) {
        printf("\n== Summary\n");
        if (usable_) printf("  A token is usable through the module.\n");
        for (const FINDING &problem : problems_) printf("  PROBLEM: %s\n", problem.message.c_str());
        printf("  exit code %d\n", code);
        return code;
    }
    Open("problems", '[');
    for (const FINDING &problem : problems_) {
        Open(nullptr, '{');
        Key("exit_code");
        document_.append(std::to_string(problem.code));
        Key("message");
        document_.append(JsonString(problem.message));
        Close('}');
    }
    Close(']');
    Open("notes", '[');
    for (const std::string &note : notes_) {
        Key(nullptr);
        document_.append(JsonString(note));
    }
    Close(']');
    Key("usable");
    document_.append(code == DOCTOR_USABLE ? "true" : "false");
    Key("exit_code");
    document_.append(std::to_string(code));
    // The outer braces are added only here. A zero byte cannot cut the output short, because
    // JsonString has escaped it.
    printf("{%s}\n", document_.c_str());
    return code;
}
