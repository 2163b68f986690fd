// The interface languages: 25 translation texts of the device selector's words and the program's own message, in
// the line format juce::LocalisedStrings reads, and the choice of one from the display language.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace kv25standalone {

inline constexpr int kLanguageCount = 25;
inline constexpr int kTranslatedKeys = 13;

struct Language {
    const char* code;
    std::array<const char*, kTranslatedKeys> translations;  // in the order of languageKeys()
};

// The table, English first; the English texts are the keys.
const std::array<Language, kLanguageCount>& languageTable();
const std::array<const char*, kTranslatedKeys>& languageKeys();

// The text of one language: 13 lines "key" = "translation", joined by line feeds, none after the last.
std::string languageText(const Language& language);

// The table entry for a display language such as "de-AT": its first two characters match a two-letter code
// exactly, its first seven a script code ("zh-Hans"); -1 when none does.
int chooseLanguage(const juce::String& displayLanguage);

// The display language in name form ("de-AT") from the locale settings as gettext reads them: LC_ALL, else
// LC_MESSAGES, else LANG names the locale; unless that is C or POSIX, the first entry of LANGUAGE comes first.
// The codeset and modifier are dropped; "en" when nothing is set. (JUCE's own answer on Linux is the language's
// English name, which no code matches.) The getter is a parameter so that the rule can be tested.
juce::String displayLanguageFromLocale(const std::function<const char*(const char*)>& getenv);
juce::String displayLanguage();

// Installs the chosen text (none: mappings without entries, so English) as JUCE's current mappings.
void installLanguage(const juce::String& displayLanguage);

}  // namespace kv25standalone
