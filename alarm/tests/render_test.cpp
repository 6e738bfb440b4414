// The legacy location and additional-information texts: pieces appended to
// 1024-byte parts, and the final bilingual text of at most 1022 characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Alarm.h"
#include "AlarmManager.h"
#include "AlarmReadConfFile.h"

namespace {

// One STRING parameter of the definition, with the value the alarm gives it.
struct Piece {
    std::string en, ch, value;
    int paramClass;
};

struct Rendered {
    std::string location, appendInfo;
};

Rendered Render(const std::vector<Piece> &pieces)
{
    stAlarmItems item = {};
    std::vector<stParaDef> defs(pieces.size(), stParaDef{});
    Alarm alarm("1", GENERATE);
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string name = "p" + std::to_string(i);
        snprintf(defs[i].ParamName, sizeof(defs[i].ParamName), "%s", name.c_str());
        snprintf(defs[i].ParamNameDetailByLangEn, sizeof(defs[i].ParamNameDetailByLangEn), "%s", pieces[i].en.c_str());
        snprintf(defs[i].ParamNameDetailByLangCh, sizeof(defs[i].ParamNameDetailByLangCh), "%s", pieces[i].ch.c_str());
        snprintf(defs[i].ParamType, sizeof(defs[i].ParamType), "STRING");
        defs[i].ParamClass = pieces[i].paramClass;
        alarm.AppendParameter(name.c_str(), pieces[i].value.c_str());
    }
    item.ParaNum = static_cast<ALM_INT64>(defs.size());
    item.pObjPara = defs.data();
    ALM_Json_Para_def *location = new ALM_Json_Para_def;
    ALM_Json_Para_def *appendInfo = new ALM_Json_Para_def;
    ALM_ContructLocationAndAppendParainfo(&alarm, &item, location, appendInfo);
    Rendered out{location->Json_para_Value != nullptr ? location->Json_para_Value : "<NULL>",
                 appendInfo->Json_para_Value != nullptr ? appendInfo->Json_para_Value : "<NULL>"};
    deleteALM_Json_ParaPtr(location);
    deleteALM_Json_ParaPtr(appendInfo);
    return out;
}

std::string S(size_t n, char c)
{
    return std::string(n, c);
}

TEST(RenderedTexts, BoundedPartsAndFinalText)
{
    // Neither an alarm source nor a source location is added.
    unsetenv("PODNAME");
    unsetenv("SERVER_IP");
    unsetenv("NODE_ID");

    // Four pieces of 249 characters fill an English part to 996.
    std::vector<Piece> full;
    for (int i = 0; i < 4; ++i) {
        full.push_back({S(120, static_cast<char>('a' + i)), "", S(127, 'v'), 0});
    }
    const std::string fullEn = [&] {
        std::string en;
        for (const Piece &p : full) {
            en += p.en + "=" + p.value + ",";
        }
        return en;
    }();
    const std::string fullCh = "=" + S(127, 'v') + ",=" + S(127, 'v') + ",=" + S(127, 'v') + ",=" + S(127, 'v') + ",";
    std::vector<Piece> exact1023 = full, past1023 = full;
    // 996 + 10 + 1 + 16 = 1023 characters fit; the comma after them does not.
    exact1023.push_back({S(10, 'n'), "", S(16, 'w'), 0});
    exact1023.push_back({"F", "", "x", 0});
    // One character more: the value does not fit, and the comma goes on.
    past1023.push_back({S(10, 'n'), "", S(17, 'w'), 0});
    past1023.push_back({"F", "", "x", 0});

    // 80 + 80 + 80 + 78 English and 4 x 50 Chinese characters of names
    // with four values of 60 make a final text of 1022 characters.
    std::vector<Piece> final1022, final1023;
    for (size_t len : {80, 80, 80, 78}) {
        final1022.push_back({S(len, 'e'), S(50, 'c'), S(60, 'v'), 0});
    }
    final1023 = final1022;
    final1023.back().en += "e";
    const std::string piece1022 = "=" + S(60, 'v') + ",";
    const std::string en1022 =
        S(80, 'e') + piece1022 + S(80, 'e') + piece1022 + S(80, 'e') + piece1022 + S(78, 'e') + "=" + S(60, 'v');
    const std::string ch1022 =
        S(50, 'c') + piece1022 + S(50, 'c') + piece1022 + S(50, 'c') + piece1022 + S(50, 'c') + "=" + S(60, 'v');
    const std::string text1022 = "EN:" + en1022 + "##ZH:" + ch1022 + "##";
    ASSERT_EQ(text1022.size(), 1022u);

    // The English part of the exact fit holds only the last piece, that of
    // the append past it the comma before it; the Chinese parts hold all.
    ASSERT_EQ((fullEn + S(10, 'n') + "=" + S(16, 'w')).size(), 1023u);
    const std::string exactText = "EN:F=x##ZH:" + fullCh + "=" + S(16, 'w') + ",=x##";
    const std::string pastText = "EN:,F=x##ZH:" + fullCh + "=" + S(17, 'w') + ",=x##";

    struct Case {
        const char *name;
        std::vector<Piece> pieces;
        Rendered expected;
    } cases[] = {
        {"pieces in definition order, each part without its last comma",
         {{"Host", "主机", "h1", 0}, {"Total", "总数", "7", 1}, {"Port", "端口", "80", 0}},
         {"EN:Host=h1,Port=80##ZH:主机=h1,端口=80##", "EN:Total=7##ZH:总数=7##"}},
        {"a final text of 1022 characters is kept", final1022, {text1022, "EN:##ZH:##"}},
        {"a final text of 1023 characters is left empty", final1023, {"", "EN:##ZH:##"}},
        {"a part of 1023 characters fits; the comma that does not empties it", exact1023, {exactText, "EN:##ZH:##"}},
        {"an append that does not fit empties the part, and later ones go on", past1023, {pastText, "EN:##ZH:##"}},
    };
    for (const Case &c : cases) {
        Rendered r = Render(c.pieces);
        EXPECT_EQ(r.location, c.expected.location) << c.name;
        EXPECT_EQ(r.appendInfo, c.expected.appendInfo) << c.name;
    }
}

} // namespace
