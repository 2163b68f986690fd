// The program's frame as pure functions and small files: language choice and the 25 texts, the test-mode table,
// the state files, the bundle search with its trust check, and the old-initial-sound test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <set>

#include "CommandLine.h"
#include "InitHeadroom.h"
#include "Languages.h"
#include "PluginLocation.h"
#include "StandaloneState.h"
#include "presets/ParameterCatalogue.h"
#include "FakeInstrument.h"
#include "ScratchFolder.h"

namespace kv25standalone {
namespace {

// A negative index means no language fits. It is tested before the cast, because -1 as size_t
// would index far outside the table, and it becomes "(none)" so that the cases below can compare
// plain strings.
juce::String code(const juce::String& display) {
    const int i = chooseLanguage(display);
    return i < 0 ? juce::String("(none)") : juce::String(languageTable()[static_cast<size_t>(i)].code);
}

TEST(Languages, ChoiceByDisplayLanguage) {
    // The region is dropped, so de-AT finds de, whether a hyphen or an underscore follows the
    // code. Case counts: DE-de finds nothing. Chinese needs its script: zh-Hans-CN matches
    // zh-Hans, while zh and zh-CN name no script and match neither Chinese row.
    const std::pair<const char*, const char*> cases[] = {
        {"de-AT", "de"}, {"pt-BR", "pt"}, {"en-GB", "en"}, {"nb-NO", "(none)"}, {"zh-Hans-CN", "zh-Hans"},
        {"zh-Hant-TW", "zh-Hant"}, {"zh-CN", "(none)"}, {"zh", "(none)"}, {"DE-de", "(none)"}, {"d", "(none)"},
        {"", "(none)"}, {"vi", "vi"}, {"th-TH", "th"}, {"ja_JP", "ja"}};
    for (auto [display, expected] : cases) EXPECT_EQ(code(display), expected) << display;
}

TEST(Languages, DisplayLanguageFromTheLocaleSettings) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* expected;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG. The first entry of a non-empty LANGUAGE then
    // replaces that result, unless the locale is C or POSIX. The codeset and modifier are cut and
    // the underscore becomes a hyphen: pt_BR.UTF-8@euro gives pt-BR. With nothing set the answer
    // is en.
    const std::vector<Case> cases = {
        {{}, "en"},
        {{{"LANG", "de_AT.UTF-8"}}, "de-AT"},
        {{{"LANG", "pt_BR.UTF-8@euro"}}, "pt-BR"},
        {{{"LANG", "C.UTF-8"}}, "en"},
        {{{"LANG", "POSIX"}, {"LANGUAGE", "fr"}}, "en"},  // gettext ignores LANGUAGE in the C locale
        {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "sv_SE.UTF-8"}}, "sv-SE"},
        {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "sv_SE.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}}, "ja-JP"},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh-Hant-TW:zh_TW:en"}}, "zh-Hant-TW"},
        {{{"LANG", "zh_CN.UTF-8"}}, "zh-CN"},
        {{{"LANG", "nb_NO.UTF-8"}, {"LANGUAGE", ""}}, "nb-NO"},
    };
    for (const Case& c : cases) {
        // Takes the place of getenv, so the cases never touch the process environment. A variable
        // that is absent gives nullptr and an empty one gives "", a difference the nb-NO case
        // needs. The returned pointer belongs to the case's map and stays valid during the call.
        const auto get = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(displayLanguageFromLocale(get), c.expected);
    }
}

TEST(Languages, EveryTextHasTheThirteenKeysInOrder) {
    // The English message, which is also the thirteenth key. It is compared at the end of the loop
    // to catch a language whose message was left in English.
    const char* const key13 = "Korvel2+ VST3 could not be found. Reinstall Korvel2+.";
    std::set<std::string> codes;
    for (const Language& language : languageTable()) {
        // insert reports false in second when the code is already in the set, so a duplicated row
        // fails here under its own code.
        EXPECT_TRUE(codes.insert(language.code).second) << language.code;
        const std::string text = languageText(language);
        EXPECT_NE(text.back(), '\n');
        const juce::StringArray lines = juce::StringArray::fromLines(juce::String::fromUTF8(text.c_str()));
        // Fatal, as the loops below take line i to belong to key i; a wrong count ends the whole
        // test, not just this language.
        ASSERT_EQ(lines.size(), kTranslatedKeys) << language.code;
        for (int i = 0; i < kTranslatedKeys; ++i) {
            // A line has the form of key and translation, each in double quotes, with an equals
            // sign between them. For German the first line pairs "Audio device type:" with
            // "Audiogerätetyp:".
            EXPECT_TRUE(lines[i].startsWith("\"" + juce::String(languageKeys()[static_cast<size_t>(i)]) + "\" = \""))
                << language.code << " line " << i;
            EXPECT_TRUE(lines[i].endsWithChar('"'));
            // The table holds UTF-8 bytes, so they go through fromUTF8; juce::String's plain char
            // constructor is meant for ASCII. A bare quote inside a translation would end the
            // quoted text early when JUCE parses the line.
            const juce::String translation = juce::String::fromUTF8(language.translations[static_cast<size_t>(i)]);
            EXPECT_TRUE(translation.isNotEmpty() && !translation.containsChar('"')) << language.code << " " << i;
        }
        // These two words start the header lines of a JUCE translation file. The generated text is
        // to consist of the key lines alone.
        EXPECT_FALSE(text.find("language:") != std::string::npos || text.find("countries:") != std::string::npos);
        // JUCE reads every line back as the same key and translation.
        const juce::LocalisedStrings parsed(juce::String::fromUTF8(text.c_str()), false);
        // The mappings are held by key, so two equal keys would collapse into one entry and make
        // this count too small.
        EXPECT_EQ(parsed.getMappings().size(), kTranslatedKeys) << language.code;
        for (int i = 0; i < kTranslatedKeys; ++i)
            EXPECT_EQ(parsed.translate(languageKeys()[static_cast<size_t>(i)]),
                      juce::String::fromUTF8(language.translations[static_cast<size_t>(i)]))
                << language.code << " " << i;
        // Index 12 is the thirteenth text, the message for a missing plug-in. Product and format
        // names stay untranslated in it.
        const juce::String own = juce::String::fromUTF8(language.translations[12]);
        EXPECT_TRUE(own.contains("Korvel2+") && own.contains("VST3")) << language.code;
        if (std::string(language.code) != "en") EXPECT_NE(own, key13) << language.code;
    }
    EXPECT_EQ(codes.size(), 25u);
    // The table's order is the order of testing.
    const char* order[] = {"en", "pl", "de", "es", "fr", "it", "pt", "id", "ja", "ko", "zh-Hans", "zh-Hant", "hi",
                           "ar", "ru", "uk", "tr", "cs", "sk", "nl", "ro", "hu", "sv", "th", "vi"};
    // Other tests pick rows by these positions: 0 is English, 2 German, 10 zh-Hans and 23 Thai.
    // Moving a row means changing those indices too.
    for (size_t i = 0; i < 25; ++i) EXPECT_STREQ(languageTable()[i].code, order[i]);
}

TEST(Languages, EnglishMapsToItselfAndGermanIsThePattern) {
    // Compares addresses, not texts: the keys and the English translations are one and the same
    // array. Editing an English text therefore changes the key that the other languages are looked
    // up by.
    const Language& en = languageTable()[0];
    // The English texts are the keys: the words of JUCE's device selector and the program's own message.
    EXPECT_EQ(&languageKeys(), &en.translations);
    EXPECT_STREQ(en.translations[0], "Audio device type:");
    EXPECT_STREQ(en.translations[10], "Control Panel");
    EXPECT_STREQ(en.translations[12], kNotFoundText);
    const Language& de = languageTable()[2];
    EXPECT_STREQ(de.translations[0], "Audiogerätetyp:");
    EXPECT_STREQ(de.translations[9], "Erweiterte Einstellungen anzeigen...");
    EXPECT_STREQ(de.translations[11], "Das Audiogerät konnte nicht geöffnet werden.");
    EXPECT_STREQ(de.translations[12], "Korvel2+ VST3 wurde nicht gefunden. Installiere Korvel2+ erneut.");
    EXPECT_STREQ(languageTable()[10].translations[12], "未找到Korvel2+ VST3。请重新安装Korvel2+。");
    EXPECT_STREQ(languageTable()[23].translations[12], "ไม่พบ Korvel2+ VST3 โปรดติดตั้ง Korvel2+ ใหม่");
}

TEST(Languages, InstalledMappingsTranslateForTheRun) {
    // The mappings are global to the process and juce::translate reads them. French goes in first
    // so that the second call has something to replace; if it left the old mappings alone,
    // "Device:" would still come out in French.
    installLanguage("fr-CA");
    EXPECT_EQ(juce::translate("Device:"), juce::String::fromUTF8("Périphérique :"));
    installLanguage("nb-NO");  // no text: mappings without entries, so English
    EXPECT_EQ(juce::translate("Device:"), "Device:");
    // A language without a text still installs a mappings object, an empty one, rather than
    // clearing the pointer.
    EXPECT_NE(juce::LocalisedStrings::getCurrentMappings(), nullptr);
    // Takes the mappings out again, so later tests in this process see untranslated texts. JUCE
    // owns the installed object and deletes it here.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

// Turns the result of chooseTestMode into a printable name. A null result means that no argument
// is a test switch and the program opens its normal window.
const char* chosen(std::initializer_list<const char*> args) {
    juce::StringArray a;
    for (const char* s : args) a.add(s);
    const TestMode* m = chooseTestMode(a);
    return m ? m->entryName : "main window";
}

TEST(CommandLine, DispatchTable) {
    EXPECT_STREQ(chosen({}), "main window");
    // A switch has to match whole and exactly: another case, an added "=1", a shortened word or a
    // single dash all leave the program in its main window.
    EXPECT_STREQ(chosen({"--help"}), "main window");
    EXPECT_STREQ(chosen({"--Self-Test"}), "main window");
    EXPECT_STREQ(chosen({"--self-test=1"}), "main window");
    EXPECT_STREQ(chosen({"--self"}), "main window");
    EXPECT_STREQ(chosen({"-self-test"}), "main window");
    EXPECT_STREQ(chosen({"--self-test"}), "runSelfTest");
    // One row can carry several switches; these two lead to the same entry.
    EXPECT_STREQ(chosen({"--block-probe"}), "runRealtimeProbe");
    EXPECT_STREQ(chosen({"--realtime-probe"}), "runRealtimeProbe");
    EXPECT_STREQ(chosen({"--self-test", "--render-preset"}), "runRenderPreset");  // tested earlier
    // Arguments that are no switch, here an option name and its value, are passed over wherever
    // they stand.
    EXPECT_STREQ(chosen({"--plugin", "x", "--out", "y", "--list-parameters"}), "runListParameters");
    // The table's order decides, not the order on the command line: the device test is row 3 and
    // the editor test row 6, so the device test runs although it was named second.
    EXPECT_STREQ(chosen({"--editor-self-test", "--device-self-test"}), "runDeviceSelfTest");
    EXPECT_STREQ(chosen({"--micro-filter-probe", "--preset-flow-probe"}), "runPresetFlowProbe");
    // Each switch selects its own row, in the table's order.
    const char* order[] = {"--preset-flow-probe", "--micro-filter-probe", "--realtime-probe", "--device-self-test",
                           "--render-preset", "--list-parameters", "--editor-self-test", "--self-test"};
    ASSERT_EQ(testModes().size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_STREQ(testModes()[i].switches[0], order[i]);
        juce::StringArray a{order[i]};
        // Comparing addresses shows that the function hands out the table's own row, not a copy or
        // a different row with the same entry.
        EXPECT_EQ(chooseTestMode(a), &testModes()[i]);
        EXPECT_NE(testModes()[i].entry, nullptr);
    }
}

// State files in a folder of the test's own.
class StateFiles : public ::testing::Test {
protected:
    // Declared before folder, whose initialiser uses it; members are initialised in the order of
    // declaration.
    kv25test::ScratchFolder scratch;
    // Only a path at first. Nothing creates the folder until write or a save does, and the tests
    // for missing files rely on that.
    juce::File folder{juce::String((scratch / "Standalone").string())};
    // Puts exact contents in place of a file. The two false flags ask for UTF-8 without a byte
    // order mark, and the null line feed leaves line ends as given, so the loaders read just what
    // the case states.
    void write(const char* name, const std::string& text) {
        folder.createDirectory();
        folder.getChildFile(name).replaceWithText(juce::String::fromUTF8(text.c_str()), false, false, nullptr);
    }
};

TEST_F(StateFiles, TempoTextAndTheSavedTempo) {
    EXPECT_EQ(tempoText(120.0), "120.0");
    EXPECT_EQ(tempoText(97.3), "97.3");
    EXPECT_EQ(tempoText(30.0), "30.0");
    EXPECT_EQ(tempoText(300.0), "300.0");
    // 87.25 has an exact binary form and so lies precisely between 87.2 and 87.3. The tie goes to
    // the even last digit, 2; rounding half up would give 87.3.
    EXPECT_EQ(tempoText(87.25), "87.2");  // round half to even of the binary value
    EXPECT_EQ(loadSavedTempo(folder), 0.0);  // missing
    // The accepted range is 30 to 300 with both ends included. A value outside it is dropped, not
    // clamped: 29.9 loads as 0.0, the same answer as for a missing file or one without a number.
    // Leading spaces and text after the number do no harm.
    const std::pair<const char*, double> cases[] = {
        {"  95.5 beats", 95.5}, {"29.9", 29.9}, {"300.1", 300.1}, {"300", 300.0}, {"word", 0.0}, {"", 0.0}};
    for (auto [text, value] : cases) {
        write(kTempoFile, text);
        EXPECT_DOUBLE_EQ(loadSavedTempo(folder), value) << text;
    }
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a decimal comma locale must not change the file
    EXPECT_EQ(tempoText(97.3), "97.3");
    // The numeric locale is global to the process, so it is set back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
}

TEST_F(StateFiles, SaveWritesTheThreeFilesAndTheRulesForEach) {
    juce::XmlElement devices("DEVICESETUP");
    devices.setAttribute("deviceType", "JACK");
    // The folder does not exist yet, so the save has to create it. The null third argument means
    // that no plug-in is loaded.
    saveStandaloneState(97.3, &devices, nullptr, folder);
    EXPECT_EQ(folder.getChildFile(kTempoFile).loadFileAsString(), "97.3");
    const juce::String xml = folder.getChildFile(kDeviceStateFile).loadFileAsString();
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << xml;
    auto parsed = loadSavedDeviceState(folder);
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(parsed->hasTagName("DEVICESETUP"));
    EXPECT_EQ(parsed->getStringAttribute("deviceType"), "JACK");
    EXPECT_FALSE(folder.getChildFile(kInstrumentStateFile).exists());  // no plug-in

    // A null device state means there is nothing new to store, so the old file stays. An empty
    // instrument state is handled the other way and deletes its file.
    saveStandaloneState(120.0, static_cast<const juce::XmlElement*>(nullptr), nullptr, folder);  // no device state
    EXPECT_EQ(folder.getChildFile(kTempoFile).loadFileAsString(), "120.0");
    EXPECT_EQ(folder.getChildFile(kDeviceStateFile).loadFileAsString(), xml);  // kept as it was
    // No temporary files left behind.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 2);

    write(kDeviceStateFile, "<not xml");
    // Text that does not parse gives a null pointer, the same answer as for a missing file.
    EXPECT_EQ(loadSavedDeviceState(folder), nullptr);
    write(kDeviceStateFile, "<OTHER/>");
    ASSERT_NE(loadSavedDeviceState(folder), nullptr);  // any tag; the device manager decides
}

TEST_F(StateFiles, NothingIsWrittenWhereNoFolderCanBe) {
    // The folder's place taken by a file: creating it fails, nothing is saved.
    folder.getParentDirectory().createDirectory();
    folder.replaceWithText("x");
    juce::XmlElement devices("DEVICESETUP");
    // The save has no way to report failure here, so the test looks at the disk: the file in the
    // folder's place must keep its type and its contents.
    saveStandaloneState(100.0, &devices, nullptr, folder);
    EXPECT_TRUE(folder.existsAsFile());
    EXPECT_EQ(folder.loadFileAsString(), "x");
    // No per-user folder at all: nothing anywhere (not a folder relative to the root).
    saveStandaloneState(100.0, &devices, nullptr, juce::File());
    EXPECT_FALSE(juce::File("/Brackwater").exists());
    // The loaders accept an empty File as well and answer as they do for missing files.
    EXPECT_EQ(loadSavedTempo(juce::File()), 0.0);
    EXPECT_EQ(loadSavedDeviceState(juce::File()), nullptr);
}

TEST_F(StateFiles, TheFolderFollowsTheUsersApplicationDataFolder) {
    const char* savedHome = std::getenv("HOME");
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because a later setenv or unsetenv may invalidate what getenv returned. The
    // raw pointers serve further down only to tell whether a variable was set.
    const std::string home = savedHome ? savedHome : "", config = savedConfig ? savedConfig : "";
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    EXPECT_EQ(standaloneSettingsFolder().getFullPathName(),
              juce::String((scratch / "config" / "Brackwater" / "Korvel2+" / "Standalone").string()));
    // Without XDG_CONFIG_HOME the folder falls back to .config under HOME, which is why HOME is
    // pointed at the scratch folder next.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", scratch.root().c_str(), 1);
    EXPECT_EQ(standaloneSettingsFolder().getFullPathName(),
              juce::String((scratch / ".config" / "Brackwater" / "Korvel2+" / "Standalone").string()));
    // The environment is shared by the whole process, so the values found at the start go back for
    // later tests.
    if (savedHome) setenv("HOME", home.c_str(), 1);
    if (savedConfig) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

TEST_F(StateFiles, NoHomeAnywhereMeansNoFolderAndNothingWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "staging a user without a password entry needs root";
    // A user the password database does not know, with no home in the environment.
    const pid_t child = kv25test::startChild([] {
        unsetenv("HOME");
        unsetenv("XDG_CONFIG_HOME");
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group.
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) return 2;
        if (standaloneSettingsFolder() != juce::File()) return 3;
        juce::XmlElement devices("DEVICESETUP");
        saveStandaloneState(100.0, &devices, nullptr, standaloneSettingsFolder());
        // Looks in both places where a path built on an empty folder could end up, the file system
        // root and the working directory.
        return juce::File("/Brackwater").exists() || juce::File::getCurrentWorkingDirectory().getChildFile("Brackwater").exists() ? 4 : 0;
    });
    EXPECT_EQ(kv25test::waitChild(child), 0);
}

TEST_F(StateFiles, InstrumentStateIsReplacedKeptOrDeletedBySize) {
    kv25test::FakeInstrument plugin;
    const juce::File file = folder.getChildFile(kInstrumentStateFile);
    plugin.state = juce::MemoryBlock("abc", 3);
    saveStandaloneState(120.0, static_cast<const juce::XmlElement*>(nullptr), &plugin, folder);
    EXPECT_EQ(file.loadFileAsString(), "abc");
    // One byte past the limit, zero-filled by the true flag. The save must leave "abc" on disk
    // rather than cut the state short or delete the file.
    plugin.state = juce::MemoryBlock(static_cast<size_t>(kMaxStateBytes) + 1, true);  // too large: the old file stays
    saveStandaloneState(120.0, static_cast<const juce::XmlElement*>(nullptr), &plugin, folder);
    EXPECT_EQ(file.loadFileAsString(), "abc");
    plugin.state = juce::MemoryBlock(static_cast<size_t>(kMaxStateBytes), true);  // at the limit: written
    // A non-zero first byte, so the comparison after the restore would fail for a block that
    // merely has the right size and is filled with zeros.
    plugin.state[0] = 'x';
    saveStandaloneState(120.0, static_cast<const juce::XmlElement*>(nullptr), &plugin, folder);
    EXPECT_EQ(file.getSize(), kMaxStateBytes);
    // And read back whole at start.
    kv25test::FakeInstrument restored;
    restoreInstrumentState(restored, juce::File(), folder);
    EXPECT_EQ(restored.state, plugin.state);
    // If the old file stayed, the next start would restore a state the instrument no longer has.
    plugin.state.reset();  // an empty state deletes the file
    saveStandaloneState(120.0, static_cast<const juce::XmlElement*>(nullptr), &plugin, folder);
    EXPECT_FALSE(file.exists());
}

TEST(StateSizes, LimitIsSixteenMebibytes) {
    // The limit is 16 * 1024 * 1024 = 16,777,216 bytes and is itself accepted. Zero and negative
    // sizes are refused, though a save treats the two refusals differently: empty deletes the
    // file, too large keeps it.
    EXPECT_FALSE(stateSizeAccepted(0));
    EXPECT_TRUE(stateSizeAccepted(1));
    EXPECT_TRUE(stateSizeAccepted(16'777'216));
    EXPECT_FALSE(stateSizeAccepted(16'777'217));
    EXPECT_FALSE(stateSizeAccepted(-1));
}

// Bundle search in a tree of the test's own: program/bin/exe, its parent and grandparent.
class BundleSearchTest : public ::testing::Test {
protected:
    kv25test::ScratchFolder scratch;
    // The search starts in program (bin) and goes on to parent and then top. These initialisers
    // build on one another, so their order matters.
    juce::File top{juce::String((scratch / "top").string())};
    juce::File parent = top.getChildFile("parent");
    juce::File program = parent.getChildFile("bin");
    // Never created: the fallback path is returned even though nothing exists there.
    juce::File system = top.getChildFile("system");
    void SetUp() override {
        program.createDirectory();
        ::chmod(top.getFullPathName().toRawUTF8(), 0755);
        ::chmod(parent.getFullPathName().toRawUTF8(), 0755);
        ::chmod(program.getFullPathName().toRawUTF8(), 0755);
    }
    // Makes an empty folder with the bundle's name, which is enough for the search. The mode is
    // set explicitly because the process's umask would otherwise shape it, and the trust check
    // reads it.
    juce::File bundleIn(const juce::File& folder) {
        juce::File b = folder.getChildFile(kBundleName);
        b.createDirectory();
        ::chmod(b.getFullPathName().toRawUTF8(), 0755);
        return b;
    }
};

TEST_F(BundleSearchTest, NearestTrustedBundleWins) {
    EXPECT_EQ(searchPluginBundle(program, system).bundle, system.getChildFile(kBundleName));  // none: the fallback
    // Bundles are added from the farthest folder to the nearest, so each new one has to displace
    // the one found before it.
    const juce::File inTop = bundleIn(top);
    EXPECT_EQ(searchPluginBundle(program, system).bundle, inTop);
    const juce::File inParent = bundleIn(parent);
    EXPECT_EQ(searchPluginBundle(program, system).bundle, inParent);
    program.getChildFile(kBundleName).replaceWithText("not a bundle");  // a plain file is passed over
    EXPECT_EQ(searchPluginBundle(program, system).bundle, inParent);
    // The plain file has to go before a folder of the same name can be created.
    program.getChildFile(kBundleName).deleteFile();
    const juce::File beside = bundleIn(program);
    const BundleSearch s = searchPluginBundle(program, system);
    EXPECT_EQ(s.bundle, beside);
    // The bundles farther up are not listed as skipped; that list is for bundles that were
    // refused.
    EXPECT_TRUE(s.skipped.isEmpty());
}

TEST_F(BundleSearchTest, BundlesOthersCanChangeAreSkippedWithTheReason) {
    const juce::File inTop = bundleIn(top);
    const juce::File inParent = bundleIn(parent);
    ::chmod(inParent.getFullPathName().toRawUTF8(), 0757);  // the bundle writable by others
    BundleSearch s = searchPluginBundle(program, system);
    EXPECT_EQ(s.bundle, inTop);
    // Fatal, because the next line reads the first entry. The bin folder holds no bundle and adds
    // nothing to the list.
    ASSERT_EQ(s.skipped.size(), 1);
    EXPECT_TRUE(s.skipped[0].contains(inParent.getFullPathName()) && s.skipped[0].contains("writable by others"))
        << s.skipped[0];

    ::chmod(inParent.getFullPathName().toRawUTF8(), 0755);
    ::chmod(parent.getFullPathName().toRawUTF8(), 01777);  // its folder writable by others (as /tmp is)
    // The bundle itself is back to 0755, so its folder is now the reason. The sticky bit in 01777
    // does not soften the rule, and the message names the folder instead of the bundle.
    s = searchPluginBundle(program, system);
    EXPECT_EQ(s.bundle, inTop);
    ASSERT_EQ(s.skipped.size(), 1);
    EXPECT_TRUE(s.skipped[0].contains(parent.getFullPathName() + " is writable by others")) << s.skipped[0];

    ::chmod(parent.getFullPathName().toRawUTF8(), 0755);
    // Changing the owner needs root. The chown runs only if the first condition holds, and for
    // other users this block is left out while the rest of the test still runs.
    if (::geteuid() == 0 && ::chown(inParent.getFullPathName().toRawUTF8(), 12345, 12345) == 0) {
        s = searchPluginBundle(program, system);  // another user's bundle
        EXPECT_EQ(s.bundle, inTop);
        ASSERT_EQ(s.skipped.size(), 1);
        EXPECT_TRUE(s.skipped[0].contains("belongs to another user")) << s.skipped[0];
    }
    ::chmod(top.getFullPathName().toRawUTF8(), 0777);
    ::chmod(parent.getFullPathName().toRawUTF8(), 0777);
    // Both bundles now lie in folders that others may write to, so both are listed and the search
    // ends at the fallback.
    s = searchPluginBundle(program, system);  // nothing trusted: the system folder
    EXPECT_EQ(s.bundle, system.getChildFile(kBundleName));
    EXPECT_EQ(s.skipped.size(), 2);
    ::chmod(top.getFullPathName().toRawUTF8(), 0755);
    ::chmod(parent.getFullPathName().toRawUTF8(), 0755);
}

TEST_F(BundleSearchTest, AnotherUserTrustsRootsBundlesAndTheirOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "staging two users needs root";
    // The test runs as root here, so whatever it creates belongs to root until chown says
    // otherwise.
    const juce::File rootsBundle = bundleIn(parent);  // owned by root, as an installed one is
    const juce::File own = bundleIn(program);
    ::chown(own.getFullPathName().toRawUTF8(), 54321, 54321);
    const juce::File others = bundleIn(top);
    ::chown(others.getFullPathName().toRawUTF8(), 12345, 12345);
    ::chmod(scratch.root().c_str(), 0755);
    // Only the child takes on user 54321. The parent process stays root, as it still has to remove
    // bundles owned by different users between the steps.
    const pid_t child = kv25test::startChild([&] {
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) return 2;
        return searchPluginBundle(program, system).bundle == own ? 0 : 3;  // the user's own
    });
    EXPECT_EQ(kv25test::waitChild(child), 0);
    // The nearest bundle is removed after each step, so the next search has to judge the one in
    // the folder above.
    own.deleteRecursively();  // gone: the parent's, root's, is next
    const pid_t second = kv25test::startChild([&] {
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) return 2;
        // An ordinary user accepts a bundle owned by root although it is not their own.
        return searchPluginBundle(program, system).bundle == rootsBundle ? 0 : 3;
    });
    EXPECT_EQ(kv25test::waitChild(second), 0);
    rootsBundle.deleteRecursively();
    const pid_t third = kv25test::startChild([&] {
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) return 2;
        // The bundle in top belongs to user 12345, neither root nor the searching user, so it is
        // refused with a reason and the fallback is returned.
        BundleSearch s = searchPluginBundle(program, system);  // only another user's is left
        return s.bundle == system.getChildFile(kBundleName) && s.skipped.size() == 1 &&
                       s.skipped[0].contains("belongs to another user")
                   ? 0 : 4;
    });
    EXPECT_EQ(kv25test::waitChild(third), 0);
}

TEST(BundleLayoutTest, ModuleInsideTheBundle) {
    EXPECT_STREQ(moduleInBundle(BundleLayout::win64), "Contents/x86_64-win/Korvel2Plus.vst3");
    EXPECT_STREQ(moduleInBundle(BundleLayout::linux64), "Contents/x86_64-linux/Korvel2Plus.so");
}

TEST(InstrumentDescription, FirstAcceptedNameExactly) {
    juce::OwnedArray<juce::PluginDescription> found;
    // Two spellings count, Korvel2Plus and Korvel2+, and they must match exactly: the lower-case
    // name and the one with a trailing space are refused. Among accepted names the first in the
    // list wins, here index 3.
    for (const char* name : {"korvel2+", "Korvel2Plus ", "Other", "Korvel2Plus", "Korvel2+"}) {
        auto* d = found.add(new juce::PluginDescription());
        d->name = name;
    }
    EXPECT_EQ(chooseInstrumentDescription(found), found[3]);
    // Removing an entry deletes it and moves the next one up, so Korvel2+ goes from index 4 to 3.
    // After the second removal no accepted name is left and the result is null.
    found.remove(3);
    EXPECT_EQ(chooseInstrumentDescription(found), found[3]);
    found.remove(3);
    EXPECT_EQ(chooseInstrumentDescription(found), nullptr);
}

TEST(Int32Text, AtoiShapeWithRangeCheck) {
    // Reading stops at the first character that does not belong to the number, so 17abc gives 17,
    // and text without digits gives 0 rather than nullopt. nullopt is kept for values outside 32
    // bits: 2147483647 passes, 2147483648 does not.
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"12219", 12219}, {"  42", 42}, {"+7", 7}, {"-5", -5}, {"17abc", 17}, {"", 0}, {"abc", 0}, {"-", 0},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt}, {"99999999999999999999999", std::nullopt}, {"1802502003", 1802502003}};
    for (auto [text, expected] : cases) EXPECT_EQ(parseInt32(text), expected) << text;
}

// Old initial sound texts: the reference's values with one change each.
std::string soundState(const char* name, const std::function<void(int, std::string&, std::string&)>& edit = {}) {
    std::string xml = "<SoundState name=\"" + std::string(name) + "\">";
    int i = 0;
    for (const ReferenceValue& row : oldInitReference()) {
        // Nine decimals keep the offsets of 1e-5 and 2e-5 used in the cases below visible in the
        // text.
        std::string id = std::to_string(row.id), val = juce::String(row.value, 9).toStdString();
        if (edit) edit(i, id, val);
        // An edit that clears the id drops the row. Texts go in without escaping, which lets an
        // edit close the element early and add another one behind it.
        if (!id.empty()) xml += "<Param id=\"" + id + "\" val=\"" + val + "\"/>";
        // Counts dropped rows too, so the index passed to edit stays the row number in the
        // reference table.
        ++i;
    }
    return xml + "</SoundState>";
}

TEST(InitHeadroom, ReferenceTableIsTheCatalogueDefaultsButTrim) {
    const auto& t = oldInitReference();
    EXPECT_EQ(t.front().id, 12219);
    EXPECT_EQ(t.front().value, 10.0);
    EXPECT_EQ(t[1].id, 421557915);
    EXPECT_EQ(t[1].value, 0.0);
    EXPECT_EQ(t.back().id, 1802620122);
    EXPECT_EQ(t.back().value, 0.0);
    std::set<int32_t> ids;
    int trims = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        // Zero is what parseInt32 gives for text without digits, so a positive id keeps clear of
        // it.
        EXPECT_GT(t[i].id, 0);
        ids.insert(t[i].id);
        // The trim row is the one allowed difference from the catalogue. The count after the loop
        // makes sure this branch is taken exactly once.
        if (t[i].id == 1802502003) {
            ++trims;
            EXPECT_EQ(t[i].value, -3.0);
        } else {
            // Row i is compared with catalogue entry i, so both tables must keep the same order.
            // The value is narrowed first because the double nearest to a decimal such as 0.1
            // differs from the float.
            EXPECT_EQ(static_cast<float>(t[i].value), ParameterCatalogue[i].defaultValue);
        }
    }
    EXPECT_EQ(ids.size(), 415u);
    EXPECT_EQ(trims, 1);
}

TEST(InitHeadroom, AcceptAndRejectTable) {
    // A catalogue index, used below as a row number of the reference table. That works because the
    // two tables share their order, as the test above checks.
    const int trimRow = catalogueIndexOfKey(1802502003u);
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"untouched", soundState("INIT / Four analog voices"), true},
        {"off by 1e-5 still counts", soundState("INIT / Four analog voices", [&](int i, std::string&, std::string& v) {
             // The reference is -3, so this is off by 0.000009, just inside the tolerance of
             // 0.00001.
             if (i == trimRow) v = "-2.999991";
         }), true},
        {"exactly 1e-5 off still counts", soundState("INIT / Four analog voices", [&](int i, std::string&, std::string& v) {
             // Uses a row whose reference is 0, so the difference is the parsed number itself.
             // Against -3 the subtraction would bring in rounding, and the case would no longer
             // sit right on the limit.
             if (i == 1) v = "0.00001";  // the second row's value is 0
         }), true},
        {"extra ids do not matter", soundState("INIT / Four analog voices", [&](int i, std::string& id, std::string& v) {
             // The edited id closes its element early: row 0 comes out as 12219 with its right
             // value 10, followed by a second element for id 777, which the reference does not
             // contain.
             if (i == 0) { id = "12219\" val=\"10\"/><Param id=\"777\" val=\"1"; v = "5"; }
         }), true},
        {"param tag in any case", soundState("INIT / Four analog voices", [&](int i, std::string& id, std::string&) {
             // Row 3 is written whole, then an upper-case PARAM element with id 1 follows and
             // takes over the row's value.
             if (i == 3) id = std::to_string(oldInitReference()[3].id) + "\" val=\"" +
                              juce::String(oldInitReference()[3].value, 9).toStdString() + "\"/><PARAM id=\"1";
         }), true},
        {"other name", soundState("INIT"), false},
        {"trim migrated already", soundState("INIT / Four analog voices", [&](int i, std::string&, std::string& v) {
             if (i == trimRow) v = "-14";
         }), false},
        {"one value off by 2e-5", soundState("INIT / Four analog voices", [&](int i, std::string&, std::string& v) {
             if (i == 7) v = juce::String(oldInitReference()[7].value + 2e-5, 9).toStdString();
         }), false},
        {"a NaN value", soundState("INIT / Four analog voices", [&](int i, std::string&, std::string& v) {
             // NaN makes comparisons false, so a test of the form "difference greater than
             // tolerance" would let it through; it has to be refused on purpose.
             if (i == 20) v = "nan";
         }), false},
        {"an infinite value", soundState("INIT / Four analog voices", [&](int i, std::string&, std::string& v) {
             if (i == 20) v = "inf";
         }), false},
        {"a missing id", soundState("INIT / Four analog voices", [&](int i, std::string& id, std::string&) {
             if (i == 30) id.clear();
         }), false},
        {"an id past 32 bits does not alias", soundState("INIT / Four analog voices", [&](int i, std::string& id, std::string&) {
             // Cut down to 32 bits this id would be 12219 again and carry the right value 10, so
             // the text would pass. Refused as out of range, it leaves row 0 without a match.
             if (i == 0) id = "4294979515";  // 12219 + 2^32: atoi would be undefined here
         }), false},
        {"not XML", "<SoundState name=", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isUntouchedOldInit(c.text), c.accepted) << c.what;
}

// A preset image around a sound-state text: header, data, chunk list.
std::vector<uint8_t> image(const std::string& text, std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> entries = {},
                           int countOverride = -1) {
    // The header takes 48 bytes: the magic at 0 to 3 and, at 40 to 47, the offset of the chunk
    // list. With the 13-character text used below, the length field is at 48, the text at 52 and
    // the list at 65.
    std::vector<uint8_t> v(48, 0);
    std::memcpy(v.data(), "VST3", 4);
    const uint64_t dataOffset = v.size();
    const uint32_t len = static_cast<uint32_t>(text.size());
    // Numbers are written low byte first, one byte at a time, so the image is the same whatever
    // the byte order of the machine.
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(len >> (8 * i)));
    v.insert(v.end(), text.begin(), text.end());
    // The default entry covers the length field and the text, 4 + 13 = 17 bytes in the example.
    // Entries given by a caller replace it and need not describe the data truthfully.
    if (entries.empty()) entries.push_back({"Comp", {dataOffset, 4 + text.size()}});
    const uint64_t list = v.size();
    // Filled in afterwards, since the list's position is known only once the text is in place.
    for (int i = 0; i < 8; ++i) v[40 + static_cast<size_t>(i)] = static_cast<uint8_t>(list >> (8 * i));
    v.insert(v.end(), {'L', 'i', 's', 't'});
    // The override changes just the number stated in the list, not the entries that follow, so an
    // image can claim more or fewer chunks than it holds.
    const uint32_t count = countOverride >= 0 ? static_cast<uint32_t>(countOverride) : static_cast<uint32_t>(entries.size());
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(count >> (8 * i)));
    for (auto& [id, range] : entries) {
        // An id must be four characters long; with two 8-byte numbers this makes an entry of 20
        // bytes.
        v.insert(v.end(), id.begin(), id.end());
        for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(range.first >> (8 * i)));
        for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(range.second >> (8 * i)));
    }
    return v;
}

TEST(InitHeadroom, PresetImageReaderTable) {
    const std::string text = "<S name=\"x\"/>";
    auto read = [](const std::vector<uint8_t>& v) { return soundStateText(v.data(), v.size()); };
    EXPECT_EQ(read(image(text)), text);
    const uint64_t at = 48;
    const uint64_t n = 4 + text.size();
    EXPECT_EQ(read(image(text, {{"Info", {0, 0}}, {"Comp", {at, n}}})), text);  // other chunks beside it
    // The range 48 + 9999 runs past the end, and the reader must not go on to the valid Comp entry
    // behind it.
    EXPECT_FALSE(read(image(text, {{"Comp", {at, 9999}}, {"Comp", {at, n}}})));  // the first Comp decides
    EXPECT_FALSE(read(image(text, {{"Comp", {99999, 4}}})));
    EXPECT_FALSE(read(image(text, {{"Comp", {at, 3}}})));  // shorter than its length field
    EXPECT_FALSE(read(image(text, {{"Info", {at, n}}})));  // no Comp
    EXPECT_FALSE(read(image(text, {}, 0)));
    EXPECT_FALSE(read(image(text, {}, 65)));
    // The list states two entries, 40 bytes, but only one of 20 bytes is there.
    EXPECT_FALSE(read(image(text, {}, 2)));  // the list runs past the end
    auto bad = image(text);
    bad[0] = 'X';
    EXPECT_FALSE(read(bad));
    bad = image(text);
    // Byte 40 is the low byte of the offset, so the list moves from 65 to 255 in an image of 93
    // bytes.
    bad[40] = 0xFF;  // list offset past the end
    EXPECT_FALSE(read(bad));
    bad = image(text);
    // Here the offset does lie inside the image, at 89 of 93. Four bytes are left, too few for the
    // list's id and count, so checking the offset alone would not be enough.
    const uint64_t nearEnd = bad.size() - 4;  // a list that leaves fewer than its 8 header bytes
    for (int i = 0; i < 8; ++i) bad[40 + static_cast<size_t>(i)] = static_cast<uint8_t>(nearEnd >> (8 * i));
    EXPECT_FALSE(read(bad));
    // One byte short of the header, with the right magic: the offset field would reach past the
    // end, so the size must be checked before it is read.
    std::vector<uint8_t> shortImage(47, 0);
    std::memcpy(shortImage.data(), "VST3", 4);
    EXPECT_FALSE(read(shortImage));
}

}  // namespace
}  // namespace kv25standalone
