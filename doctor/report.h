// The doctor's report: what each step found, written as plain text as it
// goes, or as one JSON document at the end (--json). Problems carry the exit
// code of the step that found them; notes change no exit code. The exit
// code is 0 when the module shows a usable token (problems of other tokens
// are still listed), else the lowest code of the problems found.
#pragma once

#include <string>
#include <vector>

// The exit codes, one per step that can find a problem.
enum DOCTOR_EXIT {
    DOCTOR_USABLE = 0,
    DOCTOR_USAGE = 1,
    DOCTOR_SETTINGS = 2,
    DOCTOR_DEVICE_LIBRARY = 3,
    DOCTOR_NO_DEVICE = 4,
    DOCTOR_TOKEN_CONTENTS = 5,
    DOCTOR_MODULE = 6,
};

class Report {
public:
    explicit Report(bool json) : json_(json) {}

    // A step: a member of the document, a heading in the text.
    void BeginSection(const char *key, const char *title);
    void EndSection();
    // A list of items inside a section or an item, and one item of it.
    void BeginList(const char *key, const char *title);
    void EndList();
    void BeginItem(const std::string &title);
    void EndItem();

    // A value; a null label shows it in the JSON document only (the text
    // has it in the item's title already).
    void Text(const char *key, const char *label, const std::string &value);
    void Number(const char *key, const char *label, unsigned long long value);
    void Flag(const char *key, const char *label, bool value);

    void Problem(DOCTOR_EXIT code, const std::string &message);
    void Note(const std::string &message);
    bool HasProblem(DOCTOR_EXIT code) const;
    // The module shows a token with keys or certificates.
    void SetUsable() { usable_ = true; }

    // Prints the summary (the whole document with --json) and returns the
    // exit code.
    int Finish();

private:
    void Key(const char *key);
    void Open(const char *key, char bracket);
    void Close(char bracket);
    void Line(const std::string &text);
    // A value's line of the text, unless the label is null.
    void Labelled(const char *label, const std::string &value);

    bool json_;
    bool usable_ = false;
    std::string document_;
    std::vector<bool> first_{true};  // per open JSON container: nothing written in it yet
    int depth_ = 0;                  // the text's indentation
    struct FINDING {
        DOCTOR_EXIT code;
        std::string message;
    };
    std::vector<FINDING> problems_;
    std::vector<std::string> notes_;
};

// The text as a JSON string, quotes included: every control character,
// quote and backslash escaped; bytes that are no UTF-8 become U+FFFD.
std::string JsonString(const std::string &text);
