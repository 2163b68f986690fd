// The 25 translation tables.
#include "Languages.h"
#include "PluginLocation.h"

namespace kv25standalone {

// Turns the user's locale settings into a set of translations for JUCE. displayLanguage reduces
// the environment variables to a name such as "de-AT", chooseLanguage finds the row for it,
// languageText writes that row as key and translation lines, and installLanguage hands the result
// to JUCE. The table here is the single source for both sides of those lines: its first row
// supplies the keys and the chosen row the translations, matched purely by position. A new
// language or text therefore has to keep to the order of the first row.
const std::array<Language, kLanguageCount>& languageTable() {
    // English has to stay at index 0, because languageKeys reads that row. Each row must give all
    // kTranslatedKeys texts: a shorter one would still compile, but its last pointers would be
    // null and languageText would append them to a std::string, which is undefined. The same goes
    // for the number of rows, since chooseLanguage makes a string_view from each code. The English
    // row uses kNotFoundText itself, so its key cannot drift from that constant.
    static const std::array<Language, kLanguageCount> table = {{
        {"en", {"Audio device type:", "Device:", "Output:", "Active MIDI inputs:", "Sample rate:", "Audio buffer size:",
                "Test", "none", "No MIDI inputs available", "Show advanced settings...", "Control Panel",
                "Error when trying to open audio device!", kNotFoundText}},
        {"pl", {"Typ urządzenia audio:", "Urządzenie:", "Wyjście:", "Aktywne wejścia MIDI:", "Częstotliwość próbkowania:",
                "Rozmiar bufora audio:", "Test", "brak", "Brak dostępnych wejść MIDI", "Pokaż ustawienia zaawansowane...",
                "Panel sterowania", "Błąd podczas otwierania urządzenia audio!",
                "Nie znaleziono wtyczki VST3 Korvel2+. Zainstaluj ponownie Korvel2+."}},
        {"de", {"Audiogerätetyp:", "Gerät:", "Ausgang:", "Aktive MIDI-Eingänge:", "Abtastrate:", "Audiopuffergröße:", "Test",
                "keines", "Keine MIDI-Eingänge verfügbar", "Erweiterte Einstellungen anzeigen...", "Systemsteuerung",
                "Das Audiogerät konnte nicht geöffnet werden.",
                "Korvel2+ VST3 wurde nicht gefunden. Installiere Korvel2+ erneut."}},
        {"es", {"Tipo de dispositivo de audio:", "Dispositivo:", "Salida:", "Entradas MIDI activas:", "Frecuencia de muestreo:",
                "Tamaño del búfer de audio:", "Probar", "ninguno", "No hay entradas MIDI disponibles",
                "Mostrar ajustes avanzados...", "Panel de control", "Error al intentar abrir el dispositivo de audio.",
                "No se encontró Korvel2+ VST3. Vuelve a instalar Korvel2+."}},
        {"fr", {"Type de périphérique audio :", "Périphérique :", "Sortie :", "Entrées MIDI actives :",
                "Fréquence d'échantillonnage :", "Taille du tampon audio :", "Tester", "aucun", "Aucune entrée MIDI disponible",
                "Afficher les réglages avancés...", "Panneau de configuration",
                "Erreur lors de l'ouverture du périphérique audio !", "Korvel2+ VST3 est introuvable. Réinstallez Korvel2+."}},
        {"it", {"Tipo di dispositivo audio:", "Dispositivo:", "Uscita:", "Ingressi MIDI attivi:", "Frequenza di campionamento:",
                "Dimensione del buffer audio:", "Prova", "nessuno", "Nessun ingresso MIDI disponibile",
                "Mostra impostazioni avanzate...", "Pannello di controllo", "Errore durante l'apertura del dispositivo audio!",
                "Korvel2+ VST3 non trovato. Reinstalla Korvel2+."}},
        {"pt", {"Tipo de dispositivo de áudio:", "Dispositivo:", "Saída:", "Entradas MIDI ativas:", "Taxa de amostragem:",
                "Tamanho do buffer de áudio:", "Testar", "nenhum", "Nenhuma entrada MIDI disponível",
                "Mostrar configurações avançadas...", "Painel de controle", "Erro ao tentar abrir o dispositivo de áudio!",
                "Korvel2+ VST3 não foi encontrado. Reinstale o Korvel2+."}},
        {"id", {"Jenis perangkat audio:", "Perangkat:", "Keluaran:", "Masukan MIDI aktif:", "Laju sampel:",
                "Ukuran buffer audio:", "Uji", "tidak ada", "Tidak ada masukan MIDI yang tersedia",
                "Tampilkan pengaturan lanjutan...", "Panel Kontrol", "Terjadi kesalahan saat membuka perangkat audio!",
                "Korvel2+ VST3 tidak ditemukan. Instal ulang Korvel2+."}},
        {"ja", {"オーディオデバイスの種類:", "デバイス:", "出力:", "有効なMIDI入力:", "サンプルレート:", "オーディオバッファサイズ:",
                "テスト", "なし", "使用できるMIDI入力がありません", "詳細設定を表示...", "コントロールパネル",
                "オーディオデバイスを開く際にエラーが発生しました!",
                "Korvel2+ VST3が見つかりません。Korvel2+を再インストールしてください。"}},
        {"ko", {"오디오 장치 유형:", "장치:", "출력:", "활성 MIDI 입력:", "샘플 레이트:", "오디오 버퍼 크기:", "테스트", "없음",
                "사용 가능한 MIDI 입력이 없습니다", "고급 설정 표시...", "제어판", "오디오 장치를 여는 중 오류가 발생했습니다!",
                "Korvel2+ VST3를 찾을 수 없습니다. Korvel2+를 다시 설치하세요."}},
        {"zh-Hans", {"音频设备类型：", "设备：", "输出：", "已启用的 MIDI 输入：", "采样率：", "音频缓冲区大小：", "测试", "无",
                     "没有可用的 MIDI 输入", "显示高级设置...", "控制面板", "打开音频设备时出错！",
                     "未找到Korvel2+ VST3。请重新安装Korvel2+。"}},
        {"zh-Hant", {"音訊裝置類型：", "裝置：", "輸出：", "已啟用的 MIDI 輸入：", "取樣率：", "音訊緩衝區大小：", "測試", "無",
                     "沒有可用的 MIDI 輸入", "顯示進階設定...", "控制台", "開啟音訊裝置時發生錯誤！",
                     "找不到Korvel2+ VST3。請重新安裝Korvel2+。"}},
        {"hi", {"ऑडियो डिवाइस प्रकार:", "डिवाइस:", "आउटपुट:", "सक्रिय MIDI इनपुट:", "सैंपल रेट:", "ऑडियो बफ़र आकार:", "परीक्षण",
                "कोई नहीं", "कोई MIDI इनपुट उपलब्ध नहीं है", "उन्नत सेटिंग्स दिखाएँ...", "कंट्रोल पैनल",
                "ऑडियो डिवाइस खोलने में त्रुटि!", "Korvel2+ VST3 नहीं मिला। Korvel2+ फिर से इंस्टॉल करें।"}},
        {"ar", {"نوع جهاز الصوت:", "الجهاز:", "الإخراج:", "مداخل MIDI النشطة:", "معدل العينات:", "حجم المخزن المؤقت للصوت:",
                "اختبار", "لا شيء", "لا توجد مداخل MIDI متاحة", "إظهار الإعدادات المتقدمة...", "لوحة التحكم",
                "حدث خطأ أثناء محاولة فتح جهاز الصوت!", "لم يتم العثور على Korvel2+ VST3. أعد تثبيت Korvel2+."}},
        {"ru", {"Тип аудиоустройства:", "Устройство:", "Выход:", "Активные MIDI-входы:", "Частота дискретизации:",
                "Размер аудиобуфера:", "Проверка", "нет", "Нет доступных MIDI-входов", "Показать дополнительные настройки...",
                "Панель управления", "Ошибка при открытии аудиоустройства!", "Korvel2+ VST3 не найден. Переустановите Korvel2+."}},
        {"uk", {"Тип аудіопристрою:", "Пристрій:", "Вихід:", "Активні MIDI-входи:", "Частота дискретизації:",
                "Розмір аудіобуфера:", "Перевірка", "немає", "Немає доступних MIDI-входів",
                "Показати додаткові налаштування...", "Панель керування", "Помилка під час відкриття аудіопристрою!",
                "Korvel2+ VST3 не знайдено. Перевстановіть Korvel2+."}},
        {"tr", {"Ses aygıtı türü:", "Aygıt:", "Çıkış:", "Etkin MIDI girişleri:", "Örnekleme hızı:", "Ses arabelleği boyutu:",
                "Test", "yok", "Kullanılabilir MIDI girişi yok", "Gelişmiş ayarları göster...", "Denetim Masası",
                "Ses aygıtı açılırken hata oluştu!", "Korvel2+ VST3 bulunamadı. Korvel2+ uygulamasını yeniden yükleyin."}},
        {"cs", {"Typ zvukového zařízení:", "Zařízení:", "Výstup:", "Aktivní vstupy MIDI:", "Vzorkovací frekvence:",
                "Velikost zvukové vyrovnávací paměti:", "Test", "žádné", "Nejsou k dispozici žádné vstupy MIDI",
                "Zobrazit pokročilá nastavení...", "Ovládací panely", "Při otevírání zvukového zařízení došlo k chybě!",
                "Korvel2+ VST3 nebyl nalezen. Nainstalujte Korvel2+ znovu."}},
        {"sk", {"Typ zvukového zariadenia:", "Zariadenie:", "Výstup:", "Aktívne vstupy MIDI:", "Vzorkovacia frekvencia:",
                "Veľkosť zvukovej vyrovnávacej pamäte:", "Test", "žiadne", "Nie sú k dispozícii žiadne vstupy MIDI",
                "Zobraziť rozšírené nastavenia...", "Ovládací panel", "Pri otváraní zvukového zariadenia sa vyskytla chyba!",
                "Korvel2+ VST3 sa nenašiel. Znova nainštalujte Korvel2+."}},
        {"nl", {"Type audioapparaat:", "Apparaat:", "Uitgang:", "Actieve MIDI-ingangen:", "Samplefrequentie:",
                "Grootte audiobuffer:", "Test", "geen", "Geen MIDI-ingangen beschikbaar", "Geavanceerde instellingen tonen...",
                "Configuratiescherm", "Fout bij het openen van het audioapparaat!",
                "Korvel2+ VST3 is niet gevonden. Installeer Korvel2+ opnieuw."}},
        {"ro", {"Tip dispozitiv audio:", "Dispozitiv:", "Ieșire:", "Intrări MIDI active:", "Rată de eșantionare:",
                "Dimensiune buffer audio:", "Test", "niciunul", "Nu există intrări MIDI disponibile",
                "Afișează setările avansate...", "Panou de control", "Eroare la deschiderea dispozitivului audio!",
                "Korvel2+ VST3 nu a fost găsit. Reinstalează Korvel2+."}},
        {"hu", {"Hangeszköz típusa:", "Eszköz:", "Kimenet:", "Aktív MIDI-bemenetek:", "Mintavételi frekvencia:",
                "Hangpuffer mérete:", "Teszt", "nincs", "Nincs elérhető MIDI-bemenet",
                "Speciális beállítások megjelenítése...", "Vezérlőpult", "Hiba történt a hangeszköz megnyitásakor!",
                "A Korvel2+ VST3 nem található. Telepítsd újra a Korvel2+ alkalmazást."}},
        {"sv", {"Typ av ljudenhet:", "Enhet:", "Utgång:", "Aktiva MIDI-ingångar:", "Samplingsfrekvens:", "Ljudbuffertstorlek:",
                "Testa", "ingen", "Inga MIDI-ingångar tillgängliga", "Visa avancerade inställningar...", "Kontrollpanelen",
                "Fel vid öppning av ljudenheten!", "Korvel2+ VST3 hittades inte. Installera om Korvel2+."}},
        {"th", {"ประเภทอุปกรณ์เสียง:", "อุปกรณ์:", "เอาต์พุต:", "อินพุต MIDI ที่ใช้งาน:", "อัตราสุ่มตัวอย่าง:", "ขนาดบัฟเฟอร์เสียง:",
                "ทดสอบ", "ไม่มี", "ไม่มีอินพุต MIDI ที่ใช้ได้", "แสดงการตั้งค่าขั้นสูง...", "แผงควบคุม",
                "เกิดข้อผิดพลาดขณะเปิดอุปกรณ์เสียง!", "ไม่พบ Korvel2+ VST3 โปรดติดตั้ง Korvel2+ ใหม่"}},
        {"vi", {"Loại thiết bị âm thanh:", "Thiết bị:", "Đầu ra:", "Đầu vào MIDI đang bật:", "Tần số lấy mẫu:",
                "Kích thước bộ đệm âm thanh:", "Kiểm tra", "không có", "Không có đầu vào MIDI nào", "Hiện cài đặt nâng cao...",
                "Bảng điều khiển", "Lỗi khi mở thiết bị âm thanh!", "Không tìm thấy Korvel2+ VST3. Hãy cài đặt lại Korvel2+."}},
    }};
    return table;
}

// The English row is the keys: JUCE looks a text up by its English form.
const std::array<const char*, kTranslatedKeys>& languageKeys() { return languageTable()[0].translations; }

// Pairs key i with translation i; for the German row the second line is "Device:" = "Gerät:", and
// for the English row each text maps to itself. The texts go in without escaping, so a table entry
// must not contain a double quote or a line feed, which would break the line format.
std::string languageText(const Language& language) {
    const auto& keys = languageKeys();
    std::string text;
    for (int i = 0; i < kTranslatedKeys; ++i) {
        // The line feed goes before each line but the first, which leaves none at the end.
        if (i) text += '\n';
        text += '"';
        text += keys[static_cast<size_t>(i)];
        text += "\" = \"";
        text += language.translations[static_cast<size_t>(i)];
        text += '"';
    }
    return text;
}

namespace {

// Cuts the codeset first, then the modifier, so "de_AT.UTF-8", "de_AT@euro" and "de_AT.UTF-8@euro"
// all become "de-AT". A name with neither part passes through whole, apart from its underscores.
juce::String nameForm(juce::String locale) {
    locale = locale.upToFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf("@", false, false);
    return locale.replaceCharacter('_', '-');
}

}  // namespace

// Works in two steps: the loop finds the locale in force, then LANGUAGE may replace it. With
// LANG=en_US.UTF-8 and LANGUAGE=sv:de the answer is "sv"; without LANGUAGE it is "en-US". The
// getter may return null for a variable that is not set.
juce::String displayLanguageFromLocale(const std::function<const char*(const char*)>& getenv) {
    juce::String locale;
    // The order is the precedence, and the first variable with a value ends the search. An empty
    // one counts as not set, so LC_ALL="" with LANG=pl_PL.UTF-8 still gives "pl-PL".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = getenv(name); v && *v) {
            locale = v;
            break;
        }
    // The prefix test catches forms with a codeset, such as "C.UTF-8", which the two exact
    // comparisons miss. For all of these LANGUAGE is not even read: LANG=C with LANGUAGE=de gives
    // "en".
    if (locale.isNotEmpty() && locale != "C" && locale != "POSIX" && !locale.startsWith("C.")) {
        if (const char* list = getenv("LANGUAGE"); list && *list) {
            const juce::String first = juce::String(list).upToFirstOccurrenceOf(":", false, false);
            // Only the first entry of the list is considered; later ones are not tried if the
            // table has no row for it. A list that starts with a colon has an empty first entry,
            // and the locale found above is used instead.
            if (first.isNotEmpty()) return nameForm(first);
        }
        return nameForm(locale);
    }
    return "en";
}

// Reads the environment anew on each call; nothing is cached.
juce::String displayLanguage() {
    return displayLanguageFromLocale([](const char* name) { return std::getenv(name); });
}

// The result is an index into languageTable(), and callers must test for -1 before using it. The
// comparison is case-sensitive, so it relies on the lower-case language codes that locale names
// normally carry. Since the codes in the table are all different, at most one row can match and
// the row order does not affect the choice.
int chooseLanguage(const juce::String& displayLanguage) {
    // juce::String::substring stops at the end of a short string, so "de" or an empty name needs
    // no length check; an empty name simply matches no row.
    const std::string key = displayLanguage.substring(0, 2).toStdString();
    const std::string script = displayLanguage.substring(0, 7).toStdString();
    const auto& table = languageTable();
    for (int i = 0; i < kLanguageCount; ++i) {
        const std::string_view code = table[static_cast<size_t>(i)].code;
        // The length of the row's code decides which prefix it is compared with. "pt-BR" gives
        // "pt" and finds the Portuguese row, while "zh-Hans-CN" is compared as "zh-Hans" with the
        // seven-character codes. A longer code of another length would also be compared with the
        // seven-character prefix.
        if (code == (code.size() == 2 ? key : script)) return i;
    }
    return -1;
}

void installLanguage(const juce::String& displayLanguage) {
    const int chosen = chooseLanguage(displayLanguage);
    // The test for -1 comes before the cast to size_t, which would otherwise turn it into a huge
    // index. An empty text gives JUCE nothing to map, and it then shows each text as it was passed
    // in.
    const std::string text = chosen >= 0 ? languageText(languageTable()[static_cast<size_t>(chosen)]) : std::string();
    // The table texts are UTF-8, so they go through fromUTF8; the plain const char* constructor of
    // juce::String is meant for ASCII and would garble the accented and non-Latin rows. JUCE takes
    // ownership of the new object and deletes the mappings it replaces. The false makes key lookup
    // case-sensitive, so a key must match the English text exactly. Text already translated is not
    // updated, so this has to run before the components that show it are built.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(juce::String::fromUTF8(text.c_str()), false));
}

}  // namespace kv25standalone
