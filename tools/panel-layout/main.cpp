// Writes modules/panel/PanelLayoutData.cpp, the panel's page, widget and choice tables, from the page designs below.
// Run: kv25-gen-panel-layout <path>; a test regenerates it and compares with the committed file.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "panel/PanelLayout.h"
#include "presets/ParameterCatalogue.h"

namespace {

using namespace kv25;

struct Rect {
    double l = 0, t = 0, r = 0, b = 0;
};

struct Widget {
    Rect bounds, indicator, label;
    int number = -1;  // catalogue number, -1 for none
    int action = NoAction;
    int target = 0;
    std::string text;
    int kind = TextButton;
    int firstChoice = 0;
    int choiceCount = 0;
};

double r2(double v) { return std::round(v * 100.0) / 100.0; }
double floor2(double v) { return std::floor(v * 100.0 + 1e-6) / 100.0; }
Rect rect(double x, double y, double w, double h) { return {r2(x), r2(y), r2(x + w), r2(y + h)}; }

std::vector<Widget> page;

// A knob: face centred 23 units below the top (20 for the small face), value text 3 units below the top.
void knob(double x, double y, double w, double h, const char* text, int number, double face = 44.0, double labelWidth = 0.0) {
    Widget k;
    k.kind = Knob;
    k.bounds = rect(x, y, w, h);
    const double faceLeft = floor2(x + (w - face) / 2.0);
    const double faceTop = y + (face == 44.0 ? 23.0 : 20.0);
    k.indicator = {faceLeft, r2(faceTop), r2(faceLeft + face), r2(faceTop + face)};
    if (labelWidth > 0.0) {
        const double left = r2(faceLeft + (face - labelWidth) / 2.0 - 0.005);
        k.label = {left, r2(y + 3), r2(left + labelWidth), r2(y + 19)};
    } else {
        k.label = {r2(x + 4), r2(y + 3), r2(x + w - 4), r2(y + 19)};
    }
    k.number = number;
    k.text = text;
    page.push_back(k);
}

void led(double x, double y, double w, const char* text, int number) {
    Widget l;
    l.kind = LedToggle;
    l.action = Toggle;
    l.bounds = rect(x, y, w, 43.39);
    const double cx = x + w / 2.0;
    l.indicator = {r2(cx - 6.0), r2(y + 28.4 - 6.0), r2(cx + 6.0), r2(y + 28.4 + 6.0)};
    l.number = number;
    l.text = text;
    page.push_back(l);
}

void button(double x, double y, double w, double h, const char* text, int kind, int action, int target = 0, int number = -1) {
    Widget b;
    b.kind = kind;
    b.action = action;
    b.target = target;
    b.bounds = rect(x, y, w, h);
    b.number = number;
    b.text = text;
    page.push_back(b);
}

void choice(double x, double y, double w, double h, const char* text, int number, int first, int count) {
    Widget c;
    c.kind = Choice;
    c.bounds = rect(x, y, w, h);
    c.number = number;
    c.text = text;
    c.firstChoice = first;
    c.choiceCount = count;
    page.push_back(c);
}

void slider(double x, double y, double w, const char* text, int number) {
    Widget s;
    s.kind = Slider;
    s.bounds = rect(x, y, w, 20.0);
    s.number = number;
    s.text = text;
    page.push_back(s);
}

// The 35 widgets every page shows, at the same places.
void commonWidgets() {
    static const char* ledLabels[7] = {"AMP", "LP", "PITCH", "LFO 1", "LFO 2", "DELAY", "REV"};
    static const int aftertouch[7] = {148, 139, 124, 136, 128, 131, 152};
    static const int velocity[7] = {126, 151, 142, 156, 141, 121, 150};
    const double ledWidth = (404.0 - 25.0) / 7.0;
    for (int i = 0; i < 7; ++i) led(25.0 + i * ledWidth, 37.13, ledWidth, ledLabels[i], aftertouch[i]);
    for (int i = 0; i < 7; ++i) led(430.0 + i * ledWidth, 37.13, ledWidth, ledLabels[i], velocity[i]);
    button(826, 8, 181, 37, "+", MenuButton, Menu);
    static const char* tabs[9] = {"SYNTH", "OSC 1", "OSC 2", "OSC 3", "OSC 4", "MOD", "MOTION", "FX", "MIDI"};
    static const int tabPages[9] = {0, 1, 5, 9, 13, 17, 18, 19, 21};
    const double tabWidth = (567.0 - 19.0) / 9.0;
    for (int i = 0; i < 9; ++i) button(19.0 + i * tabWidth, 105.25, tabWidth, 40.0, tabs[i], Tab, GoToPage, tabPages[i]);
    page.push_back({});
    page.back().kind = TextButton;
    page.back().action = ToggleEngine;
    page.back().bounds = {849.31, 111.55, 917.75, 138.94};
    page.back().number = 500;
    page.back().text = "LEGACY";
    struct Bar {
        double l, r;
        const char* text;
        int action;
    };
    static const Bar bar[10] = {
        {19, 84, "LEARN", Learn},          {88, 168, "UNLEARN", Unlearn},     {172, 238, "PRESETS", OpenBrowser},
        {242, 272, "\xE2\x80\xB9", PreviousPreset}, {277.3, 754.19, "", ProgramName}, {758, 788, "\xE2\x80\xBA", NextPreset},
        {792, 822, "", Favourite},         {826, 884, "SAVE", Save},          {888, 946, "IMPORT", Import},
        {950, 1005, "EXPORT", Export},
    };
    for (const Bar& b : bar) button(b.l, 868.25, b.r - b.l, 29.0, b.text, TextButton, b.action);
}

void synthPage() {
    static const int osc[4][6] = {{256, 255, 254, 93, 165, 250}, {313, 363, 312, 372, 400, 368},
                                  {356, 354, 338, 366, 401, 333}, {325, 330, 323, 337, 399, 344}};
    static const char* labels[6] = {"Octave", "Note", "Fine", "Level", "Pan", "Shape"};
    for (int o = 0; o < 4; ++o)
        for (int k = 0; k < 6; ++k)
            knob(26.0 + o * 249.0 + (k % 3) * 75.33, k < 3 ? 295.64 : 395.03, 74.33, 89.39, labels[k], osc[o][k], 44.0, 6.13);
    struct K {
        const char* text;
        int number;
    };
    static const K globals[10] = {{"Cutoff", 32},  {"Resonance", 208}, {"Env amount", 588}, {"Drive", 504}, {"Attack", 15},
                                  {"Decay", 55},   {"Sustain", 211},   {"Release", 200},    {"Glide", 586}, {"Master", 503}};
    for (int i = 0; i < 10; ++i) knob(26.0 + i * 97.2, 520.0, 90.0, 86.0, globals[i].text, globals[i].number);
    commonWidgets();
    static const int on[4] = {1, 271, 272, 270};
    for (int o = 0; o < 4; ++o) {
        button(26.0 + o * 249.0, 255.0, 60.0, 28.0, "ON", Switch, Toggle, 0, on[o]);
        button(26.0 + o * 249.0 + 190.0, 255.0, 34.0, 28.0, "\xE2\x86\x97", TextButton, GoToPage, 1 + 4 * o);
    }
    button(26, 630, 90, 29, "LADDER", TextButton, SetValue, 1, 507);
    button(122, 630, 90, 29, "SVF", TextButton, SetValue, 2, 507);
    button(218, 630, 90, 29, "ORIGINAL", TextButton, SetValue, 0, 507);
    button(420, 630, 140, 29, "AMP ENV \xE2\x86\x97", TextButton, GoToPage, 17);
    button(566, 630, 200, 29, "FILTER / PITCH ENV \xE2\x86\x97", TextButton, GoToPage, 17);
    choice(26, 680, 160, 28, "Voices", 587, 0, 3);
    choice(200, 680, 160, 28, "Glide", 585, 3, 3);
}

// Rows of the oscillator pages by oscillator; see the page designs.
struct OscRows {
    int shape, octave, note, fine, level, pan, lp, lp2, hp, lpRes, lp2Res, hpRes;
    int amp[4], filter[4];
    int lfo[4][4];       // per sub-page: shape, rate, depth, amount
    int env[2][4];       // Pitch and Cutoff: attack, decay, sustain, release
    int toggles[2][3];   // Pitch and Cutoff: LFO ON, TEMPO SYNC, ENV
    int extra[2][2];     // Resonance and Pan: LFO phase, key follow
    int extraToggles[2][2];  // Resonance and Pan: LFO ON, TEMPO SYNC
};

const OscRows kOsc[4] = {
    {250, 256, 255, 254, 93, 165, 98, 80, 63, 259, 258, 257, {10, 38, 213, 204}, {12, 45, 216, 198},
     {{239, 99, 91, 29}, {245, 106, 85, 34}, {261, 262, 263, 260}, {267, 266, 268, 265}},
     {{19, 46, 220, 202}, {16, 51, 228, 196}}, {{125, 605, 130}, {137, 606, 123}}, {{591, 592}, {589, 590}},
     {{264, 607}, {269, 608}}},
    {368, 313, 363, 312, 372, 400, 376, 371, 311, 317, 339, 349, {276, 299, 424, 404}, {284, 305, 422, 410},
     {{369, 374, 350, 288}, {326, 347, 321, 293}, {343, 332, 365, 291}, {370, 320, 342, 285}},
     {{273, 307, 415, 411}, {274, 300, 417, 409}}, {{393, 609, 385}, {384, 610, 390}}, {{595, 596}, {593, 594}},
     {{395, 611}, {392, 612}}},
    {333, 356, 354, 338, 366, 401, 361, 355, 310, 358, 352, 357, {283, 303, 416, 405}, {275, 298, 425, 413},
     {{348, 319, 375, 295}, {364, 318, 345, 294}, {362, 327, 322, 289}, {340, 359, 335, 287}},
     {{277, 306, 420, 402}, {282, 297, 414, 406}}, {{378, 613, 391}, {396, 614, 382}}, {{599, 600}, {597, 598}},
     {{394, 615}, {383, 616}}},
    {344, 325, 330, 323, 337, 399, 314, 328, 309, 360, 336, 324, {279, 301, 418, 407}, {281, 302, 421, 403},
     {{341, 353, 329, 290}, {315, 367, 334, 296}, {377, 331, 351, 292}, {373, 346, 316, 286}},
     {{278, 308, 419, 408}, {280, 304, 423, 412}}, {{379, 617, 386}, {388, 618, 380}}, {{603, 604}, {601, 602}},
     {{398, 619}, {389, 620}}},
};

void oscillatorPage(int o, int sub) {
    const OscRows& r = kOsc[o];
    const double w = 98.4, h = 85.4, x0 = 28.0;
    auto at = [&](int column, int row, const char* text, int number) { knob(x0 + column * (w + 4.0), 269.6 + row * (h + 10.0), w, h, text, number); };
    const char* rowA[9] = {"Shape", "Octave", "Note", "Fine", "Level", "Pan", "LP cutoff", "LP2 cutoff", "HP cutoff"};
    const int numbersA[9] = {r.shape, r.octave, r.note, r.fine, r.level, r.pan, r.lp, r.lp2, r.hp};
    for (int i = 0; i < 9; ++i) at(i, 0, rowA[i], numbersA[i]);
    at(0, 1, "LP resonance", r.lpRes);
    at(1, 1, "LP2 res", r.lp2Res);
    at(2, 1, "HP resonance", r.hpRes);
    const char* adsr[4] = {"Attack", "Decay", "Sustain", "Release"};
    for (int i = 0; i < 4; ++i) at(3 + i, 1, adsr[i], r.amp[i]);
    for (int i = 0; i < 4; ++i) at(i, 2, adsr[i], r.filter[i]);
    const char* lfo[4] = {"LFO shape", "Rate", "Depth", "Amount"};
    for (int i = 0; i < 4; ++i) at(4 + i, 2, lfo[i], r.lfo[sub][i]);
    if (sub < 2) {
        const char* env[4] = {"Env attack", "Env decay", "Env sustain", "Env release"};
        for (int i = 0; i < 4; ++i) at(i, 3, env[i], r.env[sub][i]);
    } else {
        at(0, 3, "LFO phase", r.extra[sub - 2][0]);
        at(1, 3, "Key follow", r.extra[sub - 2][1]);
    }
    commonWidgets();
    const char* subs[4] = {"Pitch", "Cutoff", "Resonance", "Pan"};
    for (int s = 0; s < 4; ++s) button(28.0 + s * 110.0, 160.0, 106.0, 27.4, subs[s], Tab, GoToSubPage, s);
    if (sub < 2) {
        const char* t[3] = {"LFO ON", "TEMPO SYNC", "ENV"};
        for (int i = 0; i < 3; ++i) button(28.0 + i * 120.0, 660.0, 110.0, 29.0, t[i], TextButton, Toggle, 0, r.toggles[sub][i]);
    } else {
        const char* t[2] = {"LFO ON", "TEMPO SYNC"};
        for (int i = 0; i < 2; ++i) button(28.0 + i * 120.0, 660.0, 110.0, 29.0, t[i], TextButton, Toggle, 0, r.extraToggles[sub - 2][i]);
    }
}

void modPage() {
    const double w = 98.4, h = 85.4;
    auto at = [&](int column, int row, const char* text, int number) { knob(28.0 + column * (w + 4.0), 170.0 + row * (h + 10.0), w, h, text, number); };
    const char* lfo[4] = {"Shape", "Rate", "Depth", "Amount"};
    const char* adsr[4] = {"Attack", "Decay", "Sustain", "Release"};
    const int pitchLfo[4] = {242, 89, 77, 27}, pitchEnv[4] = {8, 47, 229, 192};
    const int filterLfo[4] = {252, 86, 110, 35}, filterEnv[4] = {17, 53, 218, 206};
    const int envRows[3][4] = {{14, 54, 210, 187}, {23, 41, 215, 193}, {15, 55, 211, 200}};
    for (int i = 0; i < 4; ++i) at(i, 0, lfo[i], pitchLfo[i]);
    for (int i = 0; i < 4; ++i) at(4 + i, 0, adsr[i], pitchEnv[i]);
    for (int i = 0; i < 4; ++i) at(i, 1, lfo[i], filterLfo[i]);
    for (int i = 0; i < 4; ++i) at(4 + i, 1, adsr[i], filterEnv[i]);
    for (int e = 0; e < 3; ++e)
        for (int i = 0; i < 4; ++i) at((e % 2) * 4 + i, 2 + e / 2, adsr[i], envRows[e][i]);
    commonWidgets();
    const char* t[3] = {"LFO ON", "ENV", "TEMPO SYNC"};
    const int pitchToggles[3] = {122, 146, 621}, filterToggles[3] = {129, 132, 622};
    for (int i = 0; i < 3; ++i) button(860.0, 170.0 + i * 34.0, 130.0, 29.0, t[i], TextButton, Toggle, 0, pitchToggles[i]);
    for (int i = 0; i < 3; ++i) button(860.0, 280.0 + i * 34.0, 130.0, 29.0, t[i], TextButton, Toggle, 0, filterToggles[i]);
}

void motionPage() {
    struct K {
        const char* text;
        int number;
    };
    static const K knobs[20] = {
        {"Detune", 519},       {"Spread", 520},      {"Vintage", 521},     {"Stack mix", 522},  {"Blend X", 525},
        {"Blend Y", 526},      {"Smoothing", 527},   {"Blend depth", 528}, {"Period", 530},     {"Fade in", 531},
        {"LFO depth", 532},    {"Phase", 533},       {"Interval", 534},    {"Slew", 535},       {"Random depth", 536},
        {"Voice offset", 537}, {"Motion", 540},      {"Wheel depth", 541}, {"Aftertouch", 542}, {"Output trim", 543},
    };
    for (int i = 0; i < 20; ++i) knob(26.0 + (i % 5) * 96.0, 170.0 + (i / 5) * 95.0, 92.0, 85.0, knobs[i].text, knobs[i].number);
    commonWidgets();
    static const K toggles[5] = {{"MOTION ON", 516}, {"GAIN COMP", 523}, {"KEEP LOW", 524}, {"FREE RUN", 538}, {"TEMPO SYNC", 539}};
    for (int i = 0; i < 5; ++i) button(26.0 + i * 96.0, 560.0, 92.0, 29.0, toggles[i].text, TextButton, Toggle, 0, toggles[i].number);
    choice(526, 430, 166, 28, "Unison voices per note", 517, 6, 4);
    choice(698, 430, 166, 28, "Voice stack play mode", 518, 10, 2);
    choice(870, 430, 126, 28, "Slow LFO shape", 529, 12, 2);
    static const int sources[4] = {544, 547, 550, 553}, destinations[4] = {545, 548, 551, 554};
    static const char* sourceLabels[4] = {"Motion route 1 source", "Motion route 2 source", "Motion route 3 source", "Motion route 4 source"};
    static const char* destinationLabels[4] = {"Motion route 1 destination", "Motion route 2 destination",
                                               "Motion route 3 destination", "Motion route 4 destination"};
    for (int k = 0; k < 4; ++k) {
        choice(526, 550.2 + k * 30.0, 166, 28, sourceLabels[k], sources[k], 14 + 12 * k, 4);
        choice(698, 550.2 + k * 30.0, 166, 28, destinationLabels[k], destinations[k], 18 + 12 * k, 8);
    }
    static const char* routes[4] = {"Route 1", "Route 2", "Route 3", "Route 4"};
    static const int amounts[4] = {546, 549, 552, 555};
    for (int k = 0; k < 4; ++k) slider(876.1, 554.2 + k * 30.0, 119.9, routes[k], amounts[k]);
}

void fxTabs() {
    button(28, 160, 130, 27.4, "FX RACK", Tab, GoToPage, 19);
    button(162, 160, 170, 27.4, "PLUS CHARACTER", Tab, GoToPage, 20);
}

void fxRackPage() {
    struct K {
        const char* text;
        int number;
    };
    static const K knobs[24] = {
        {"Heat", 556},     {"Body", 557},   {"Pressure", 558}, {"Mix", 559}, {"Rate", 560},     {"Depth", 561},
        {"Width", 562},    {"Mix", 563},    {"Feedback", 572}, {"Colour", 573}, {"Width", 574}, {"Mix", 575},
        {"Size", 576},     {"Decay", 577},  {"Tone", 578},     {"Mix", 579}, {"Rate", 564},     {"Depth", 565},
        {"Feedback", 566}, {"Mix", 567},    {"Rate", 568},     {"Depth", 569}, {"Width", 570},  {"Mix", 571},
    };
    for (int i = 0; i < 24; ++i) {
        const int group = i / 4, column = (group % 2) * 4 + i % 4;
        knob(28.0 + column * 102.4 + (group % 2) * 20.0, 200.0 + (group / 2) * 100.0, 98.4, 85.4, knobs[i].text, knobs[i].number);
    }
    commonWidgets();
    fxTabs();
    button(28, 510, 110, 29, "SYNC", TextButton, Toggle, 0, 582);
    choice(150, 510, 170, 28, "Delay left time", 580, 62, 8);
    choice(330, 510, 170, 28, "Delay right time", 581, 70, 8);
}

// The "PLUS CHARACTER" page: the enhanced one and, moved, the legacy one.
void characterPage(double x0, double y0, int firstChoice) {
    struct K {
        const char* text;
        int number;
    };
    static const K knobs[12] = {
        {"Sub 1", 105},      {"Sub 2", 83},   {"White noise", 96}, {"Pink noise", 104}, {"Mixer drive", 504}, {"Feedback drive", 505},
        {"Drift", 506},      {"Warmth", 501}, {"FM amount", 511},  {"FM ratio", 512},   {"Ring amount", 514}, {"Ring balance", 515},
    };
    for (int i = 0; i < 12; ++i) knob(x0 + (i % 6) * 102.4, y0 + (i / 6) * 100.0, 98.4, 85.4, knobs[i].text, knobs[i].number);
    commonWidgets();
    fxTabs();
    button(x0, y0 + 210.0, 110, 29, "KEEP LOW", TextButton, Toggle, 0, 508);
    button(x0 + 120.0, y0 + 210.0, 110, 29, "HQ", TextButton, Toggle, 0, 509);
    choice(x0 + 250.0, y0 + 210.0, 200, 28, "FM route", 510, firstChoice, 3);
    choice(x0 + 460.0, y0 + 210.0, 170, 28, "Ring pair", 513, firstChoice + 3, 3);
}

void midiPage() {
    static const char* labels[7] = {"Filter", "Pitch", "Amp", "LFO 1", "LFO 2", "Delay", "Reverb"};
    static const int velocity[7] = {151, 142, 126, 156, 141, 121, 150};
    static const int aftertouch[7] = {139, 124, 148, 136, 128, 131, 152};
    for (int i = 0; i < 7; ++i) knob(28.0 + i * 84.0, 160.0, 80.0, 80.0, labels[i], velocity[i], 35.0);
    for (int i = 0; i < 7; ++i) knob(28.0 + i * 84.0, 250.0, 80.0, 80.0, labels[i], aftertouch[i], 35.0);
    commonWidgets();
    button(640, 160, 170, 40, "LEARN", TextButton, Learn);
    button(820, 160, 170, 40, "UNLEARN", TextButton, Unlearn);
    page.push_back({});
    page.back().kind = Choice;
    page.back().bounds = {161.3, 348.8, 326, 377.8};
    page.back().number = 117;
    page.back().text = "MIDI channel";
    page.back().firstChoice = 84;
    page.back().choiceCount = 17;
}

void legacyFxPage() {
    struct K {
        const char* text;
        int number;
    };
    static const K knobs[20] = {
        {"Echo", 62},       {"Time", 236},   {"Feedback", 237}, {"LP cut", 113},     {"Mix", 119},
        {"Size", 230},      {"Width", 238},  {"Damping", 58},   {"LP cut", 114},     {"Mix", 118},
        {"Distortion", 59}, {"Metalizer", 101}, {"Sub 1", 105}, {"Sub 2", 83},       {"White noise", 96},
        {"Pink noise", 104}, {"Main level", 115}, {"Master pan", 116}, {"Pitch \xE2\x88\x92", 73}, {"Pitch +", 72},
    };
    for (int i = 0; i < 20; ++i) {
        const int column = i % 10;  // two groups of five per row, echo and reverb above, the rest below
        knob(28.0 + column * 92.0 + (column >= 5 ? 20.0 : 0.0), 200.0 + (i / 10) * 100.0, 88.0, 85.4, knobs[i].text, knobs[i].number);
    }
    commonWidgets();
    fxTabs();
}

struct PageOut {
    int first, count, firstDisplay, displayCount;
    std::string title, subtitle;
    bool blendPad;
};

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    std::string s = b;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s + (s.find('.') == std::string::npos ? ".0f" : "f");
}

std::string rectText(const Rect& r) { return "{" + num(r.l) + ", " + num(r.t) + ", " + num(r.r) + ", " + num(r.b) + "}"; }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

const char* kindName(int k) {
    switch (k) {
        case TextButton: return "TextButton";
        case LedToggle: return "LedToggle";
        case Tab: return "Tab";
        case Switch: return "Switch";
        case MenuButton: return "MenuButton";
        case Knob: return "Knob";
        case Choice: return "Choice";
        default: return "Slider";
    }
}

const char* actionName(int a) {
    static const char* names[17] = {"NoAction", "GoToPage", "GoToSubPage", "Toggle", "SetValue", "ToggleEngine",
                                    "OpenBrowser", "ProgramName", "PreviousPreset", "NextPreset", "Favourite",
                                    "Save", "Import", "Export", "Learn", "Unlearn", "Menu"};
    return names[a];
}

struct ChoiceOut {
    const char* label;
    double value;
};

std::vector<ChoiceOut> choices() {
    std::vector<ChoiceOut> c = {{"6 voices", 6}, {"12 voices", 12}, {"24 voices", 24}, {"Off", 0}, {"Auto", 1}, {"Always", 2},
                                {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"Poly", 0}, {"Mono / legato", 1},
                                {"Sine", 0}, {"Triangle", 1}};
    const std::vector<ChoiceOut> sources = {{"Slow LFO", 0}, {"Smooth random", 1}, {"Mod wheel", 2}, {"Aftertouch", 3}};
    const std::vector<ChoiceOut> destinations = {{"Blend X", 0}, {"Blend Y", 1}, {"Filter cutoff", 2}, {"Resonance", 3},
                                                 {"Voice pan", 4}, {"FM amount", 5}, {"Chorus mix", 6}, {"Dimension mix", 7}};
    for (int k = 0; k < 4; ++k) {
        c.insert(c.end(), sources.begin(), sources.end());
        c.insert(c.end(), destinations.begin(), destinations.end());
    }
    const std::vector<ChoiceOut> delays = {{"1/32", 0}, {"1/16", 1}, {"1/8", 2}, {"1/8 dotted", 3},
                                           {"1/4", 4}, {"1/4 dotted", 5}, {"1/2", 6}, {"1/2 dotted", 7}};
    c.insert(c.end(), delays.begin(), delays.end());
    c.insert(c.end(), delays.begin(), delays.end());
    const std::vector<ChoiceOut> fm = {{"OSC 2 \xE2\x86\x92 OSC 1", 0}, {"OSC 3 \xE2\x86\x92 OSC 1", 1}, {"OSC 4 \xE2\x86\x92 OSC 2", 2}};
    const std::vector<ChoiceOut> ring = {{"OSC 1 \xC3\x97 OSC 2", 0}, {"OSC 1 \xC3\x97 OSC 3", 1}, {"OSC 3 \xC3\x97 OSC 4", 2}};
    c.insert(c.end(), fm.begin(), fm.end());
    c.insert(c.end(), ring.begin(), ring.end());
    c.push_back({"All channels", -1});
    static char names[16][16];
    for (int ch = 0; ch < 16; ++ch) {
        std::snprintf(names[ch], sizeof names[ch], "Channel %d", ch + 1);
        c.push_back({names[ch], static_cast<double>(ch)});
    }
    c.insert(c.end(), fm.begin(), fm.end());
    c.insert(c.end(), ring.begin(), ring.end());
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv25-gen-panel-layout OUTPUT.cpp\n");
        return 2;
    }
    std::vector<Widget> all;
    std::vector<PageOut> pages;
    const char* subtitles[4] = {"Pitch", "Cutoff", "Resonance", "Pan"};
    auto finish = [&](std::string title, std::string subtitle, int firstDisplay, int displayCount, bool blendPad) {
        pages.push_back({static_cast<int>(all.size()), static_cast<int>(page.size()), firstDisplay, displayCount, title, subtitle, blendPad});
        all.insert(all.end(), page.begin(), page.end());
        page.clear();
    };
    synthPage();
    finish("SYNTH", "Pitch", 0, 6, false);
    for (int p = 1; p <= 16; ++p) {
        oscillatorPage((p - 1) / 4, (p - 1) % 4);
        finish("OSC " + std::to_string((p - 1) / 4 + 1), subtitles[(p - 1) % 4], 6 + 5 * (p - 1), 5, false);
    }
    modPage();
    finish("MOD", "Pitch", 86, 5, false);
    motionPage();
    finish("MOTION", "Pitch", 91, 0, true);
    fxRackPage();
    finish("FX", "Pitch", 91, 0, false);
    characterPage(28.0, 200.0, 78);
    finish("FX", "Pitch", 91, 0, false);
    midiPage();
    finish("MIDI", "Pitch", 91, 0, false);
    legacyFxPage();
    finish("FX", "Pitch", 91, 0, false);
    characterPage(48.0, 230.0, 101);
    finish("FX", "Pitch", 91, 0, false);

    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(out, "// The panel's layout tables: 24 pages, 1603 widgets, 107 choices. Generated by tools/panel-layout: do not edit.\n");
    std::fprintf(out, "#include \"panel/PanelLayout.h\"\n\nnamespace kv25 {\n\n");
    std::fprintf(out, "// firstWidget, widgetCount, firstDisplay, displayCount, statusRect, engineRect, blendPadRect, title, subtitle.\n");
    std::fprintf(out, "const UiPage uiPages[kPageCount] = {\n");
    for (const PageOut& p : pages)
        std::fprintf(out, "    {%d, %d, %d, %d, {19.0f, 902.25f, 888.16f, 917.64f}, {926.75f, 117.55f, 1005.0f, 132.94f}, %s, %s, %s},\n",
                     p.first, p.count, p.firstDisplay, p.displayCount,
                     p.blendPad ? "{526.5f, 259.53f, 757.25f, 408.53f}" : "{0.0f, 0.0f, 0.0f, 0.0f}", quoted(p.title).c_str(),
                     quoted(p.subtitle).c_str());
    std::fprintf(out, "};\n\n// bounds, indicatorRect, labelRect, row, action, target, label, kind, firstChoice, choiceCount.\n");
    std::fprintf(out, "const UiWidget uiWidgets[kWidgetCount] = {\n");
    for (size_t i = 0; i < all.size(); ++i) {
        const Widget& w = all[i];
        for (const PageOut& p : pages)
            if (p.first == static_cast<int>(i)) std::fprintf(out, "    // Page %d \"%s\" (%s).\n", static_cast<int>(&p - pages.data()), p.title.c_str(), p.subtitle.c_str());
        const int row = w.number < 0 ? -1 : catalogueIndexOfNumber(w.number);
        if (w.number >= 0 && row < 0) {
            std::fprintf(stderr, "no catalogue row numbered %d\n", w.number);
            return 1;
        }
        std::string rowText = row < 0 ? "-1" : std::to_string(row) + " /* " + std::to_string(w.number) + " */";
        std::fprintf(out, "    {%s, %s, %s, %s, %s, %d, %s, %s, %d, %d},\n", rectText(w.bounds).c_str(), rectText(w.indicator).c_str(),
                     rectText(w.label).c_str(), rowText.c_str(), actionName(w.action), w.target, quoted(w.text).c_str(),
                     kindName(w.kind), w.firstChoice, w.choiceCount);
    }
    std::fprintf(out, "};\n\nconst UiChoice uiChoices[kChoiceCount] = {\n");
    for (const ChoiceOut& c : choices()) std::fprintf(out, "    {%s, %s},\n", quoted(c.label).c_str(), num(c.value).c_str());
    std::fprintf(out, "};\n\n}  // namespace kv25\n");
    std::fclose(out);
    if (all.size() != kWidgetCount || choices().size() != kChoiceCount || pages.size() != kPageCount) {
        std::fprintf(stderr, "table sizes differ: %zu widgets, %zu choices, %zu pages\n", all.size(), choices().size(), pages.size());
        return 1;
    }
    return 0;
}
