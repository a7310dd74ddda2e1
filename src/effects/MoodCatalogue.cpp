/*
 * Holds the fixed table of built-in effects and the tab table that maps id ranges onto it, and
 * resolves an effect id to a record. An id is first tried against the built-in blocks, where
 * arithmetic on the tab's base gives the row, and then against the custom range, where it is a
 * position in the caller's list. The two tables depend on each other: a row's place, its id and
 * its tab's base, count and first row must agree, because the lookup by id does not check the id
 * stored in the row.
 */
#include "MoodCatalogue.h"

#include "platform/TextUtil.h"

namespace {

// The built-in effects in tab order: rows 0-23 tab 0, 24-47 tab 1, 48-71 tab 2,
// 72-93 tab 3, 94-122 tab 4. Each English name says what the sound is, plainly; the
// translators (resources/ui/translator) carry the same texts.
constexpr std::array<MoodCatalogueRow, kMoodCatalogueSize> kRows{{
    {3600, u"出场音效", u"zcr_ccyx", u"Entrance sting"},  // 0
    {3601, u"大气开场", u"zcr_dqcc", u"Grand opening"},  // 1
    {3602, u"尴尬1", u"zcr_gg1", u"Awkward crickets"},  // 2
    {3603, u"尴尬2", u"zcr_gg2", u"Sad trombone"},  // 3
    {3604, u"欢呼尖叫", u"zcr_hhjj", u"Cheering and screaming"},  // 4
    {3605, u"欢呼掌声", u"zcr_hhzs", u"Cheers and applause"},  // 5
    {3606, u"鸡叫进行曲", u"zcr_jjjxq", u"Clucking chicken march"},  // 6
    {3607, u"开场音效", u"zcr_kcyx", u"Opening hit"},  // 7
    {3608, u"客串背景", u"zcr_kcbj", u"Guest background groove"},  // 8
    {3609, u"坑曲", u"zcr_kq", u"Sneaky prank tune"},  // 9
    {3610, u"礼曲", u"zcr_lq", u"Gift fanfare"},  // 10
    {3611, u"么么哒", u"zcr_mmd", u"Mwah kisses"},  // 11
    {3612, u"魔幻气氛", u"zcr_mhff", u"Magical atmosphere"},  // 12
    {3613, u"男嘉宾出场", u"zcr_njbcc", u"Male guest entrance"},  // 13
    {3614, u"女嘉宾出场", u"zcr_gjbcc", u"Female guest entrance"},  // 14
    {3615, u"气势片头", u"zcr_qspt", u"Epic title intro"},  // 15
    {3616, u"牵手成功", u"zcr_qscg", u"It's a match"},  // 16
    {3617, u"牵手失败", u"zcr_qssb", u"No match, aww"},  // 17
    {3618, u"轻微掌声", u"zcr_qwzs", u"Light applause"},  // 18
    {3619, u"旺旺聊天", u"zcr_wwlt", u"Chat message alert"},  // 19
    {3620, u"小哄笑", u"zcr_xhx", u"Group chuckle"},  // 20
    {3621, u"邪恶的笑", u"zcr_xedx", u"Evil laugh"},  // 21
    {3622, u"新闻转场", u"zcr_xwzc", u"News transition"},  // 22
    {3623, u"做人厚道", u"zcr_zrhd", u"Be a good person"},  // 23
    {3800, u"CS音效", u"mc_csyx", u"Counter-Strike gunfight"},  // 24
    {3801, u"DJ搓碟", u"mc_djcd", u"DJ scratch"},  // 25
    {3802, u"八戒背媳妇", u"mc_bjbxf", u"Pigsy carries his bride"},  // 26
    {3803, u"斗地主胜利", u"mc_ddzsl", u"Card game victory"},  // 27
    {3804, u"赌神出场", u"mc_dscc", u"God of Gamblers entrance"},  // 28
    {3805, u"非诚勿扰男", u"mc_fcwlb", u"Dating show: male guest"},  // 29
    {3806, u"非诚勿扰女", u"mc_fcwlg", u"Dating show: female guest"},  // 30
    {3807, u"风趣", u"mc_fq", u"Playful wink"},  // 31
    {3808, u"欢快音乐", u"mc_hkyy", u"Cheerful music"},  // 32
    {3809, u"机枪扫射", u"mc_jqss", u"Machine-gun strafing"},  // 33
    {3810, u"紧张气氛", u"mc_jzqf", u"Tense atmosphere"},  // 34
    {3811, u"警车呼啸", u"mc_jchx", u"Police car passing"},  // 35
    {3812, u"救护车", u"mc_jhc", u"Ambulance siren"},  // 36
    {3813, u"酷节奏音效", u"mc_kjzyx", u"Cool beat"},  // 37
    {3814, u"亮灯", u"mc_ld", u"Lights on"},  // 38
    {3815, u"玛丽过关", u"mc_mlgg", u"8-bit level complete"},  // 39
    {3816, u"灭灯", u"mc_md", u"Lights off"},  // 40
    {3817, u"女骚麦", u"mc_nsm", u"Flirty female voice"},  // 41
    {3818, u"汽车漂移", u"mc_qcpy", u"Car drifting"},  // 42
    {3819, u"前奏音效", u"mc_qzyx", u"Prelude build-up"},  // 43
    {3820, u"入场音效", u"mc_rcyx", u"Arena entrance"},  // 44
    {3821, u"娃娃搞笑", u"mc_wwgx", u"Squeaky doll giggle"},  // 45
    {3822, u"新闻联播", u"mc_xwlb", u"Evening news theme"},  // 46
    {3823, u"游戏结束", u"mc_yxjs", u"Game over"},  // 47
    {4000, u"宝宝兴奋", u"gx_bbxf", u"Excited baby squeals"},  // 48
    {4001, u"暴笑声", u"gx_bxs", u"Roaring laughter"},  // 49
    {4002, u"催眠声音", u"gx_cmsy", u"Hypnotic swirl"},  // 50
    {4003, u"哆啦A梦", u"gx_dlam", u"Doraemon-style jingle"},  // 51
    {4004, u"放屁声", u"gx_fps", u"Fart"},  // 52
    {4005, u"尴尬声", u"gx_ggs", u"Awkward record scratch"},  // 53
    {4006, u"搞笑1", u"gx_gx1", u"Boing and slide whistle"},  // 54
    {4007, u"搞笑2", u"gx_gx2", u"Clown horn and kazoo"},  // 55
    {4008, u"搞笑狗叫", u"gx_gxgj", u"Barking dog rhythm"},  // 56
    {4009, u"狗喘气", u"gx_gcq", u"Dog panting"},  // 57
    {4010, u"鬼子进村", u"gx_gzjc", u"Sneaky tiptoe march"},  // 58
    {4011, u"滑跤", u"gx_hj", u"Slip and fall"},  // 59
    {4012, u"奸笑", u"gx_jx", u"Sly snicker"},  // 60
    {4013, u"警笛", u"gx_jd", u"Police siren yelp"},  // 61
    {4014, u"沮丧", u"gx_js", u"Disappointed wah-wah"},  // 62
    {4015, u"狼叫声", u"gx_ljs", u"Wolf howl"},  // 63
    {4016, u"母鸡下蛋", u"gx_mjxd", u"Hen laying an egg"},  // 64
    {4017, u"鸟叫声", u"gx_njs", u"Songbirds"},  // 65
    {4018, u"牛叫声", u"gx_niujs", u"Cow mooing"},  // 66
    {4019, u"气泡音", u"gx_qpy", u"Bubbles"},  // 67
    {4020, u"杀猪声", u"gx_szs", u"Squealing pig"},  // 68
    {4021, u"傻笑声", u"gx_sxs", u"Goofy laugh"},  // 69
    {4022, u"刷牙齿", u"gx_syc", u"Brushing teeth"},  // 70
    {4023, u"猪叫声", u"gx_zjs", u"Pig oinking"},  // 71
    {4200, u"啊噢声", u"rl_aos", u"Uh-oh"},  // 72
    {4201, u"不爽声", u"rl_bss", u"Annoyed hmph"},  // 73
    {4202, u"打饱嗝", u"rl_dbg", u"Burp"},  // 74
    {4203, u"鞭打", u"rl_deg", u"Whip crack"},  // 75
    {4204, u"打呼噜", u"rl_dhl", u"Snoring"},  // 76
    {4205, u"打人拳声", u"rl_drqs", u"Punch"},  // 77
    {4206, u"哆嗦声音", u"rl_dssy", u"Shivering brrr"},  // 78
    {4207, u"咳嗽声", u"rl_kss", u"Coughing"},  // 79
    {4208, u"男飞吻", u"rl_nfw", u"Man's blown kiss"},  // 80
    {4209, u"男孩哭声", u"rl_bhks", u"Boy crying"},  // 81
    {4210, u"女飞吻", u"rl_gfw", u"Woman's blown kiss"},  // 82
    {4211, u"女孩哭声", u"rl_nhks", u"Girl crying"},  // 83
    {4212, u"女亲嘴", u"rl_nqz", u"Smooches"},  // 84
    {4213, u"女人哭声", u"rl_nrks", u"Woman sobbing"},  // 85
    {4214, u"羡慕声", u"rl_xms", u"Envious ooh"},  // 86
    {4215, u"小孩叫声", u"rl_xhjs", u"Child cheering"},  // 87
    {4216, u"小孩笑声", u"rl_xhxs", u"Children laughing"},  // 88
    {4217, u"小男孩哭声", u"rl_xnhks", u"Little boy's tantrum"},  // 89
    {4218, u"小丸子笑", u"rl_xwzx", u"Cartoon girl giggle"},  // 90
    {4219, u"婴儿打喷嚏", u"rl_yedpt", u"Baby sneeze"},  // 91
    {4220, u"婴儿哭声", u"rl_yrks", u"Baby crying"},  // 92
    {4221, u"婴儿笑声", u"rl_yexs", u"Baby laughing"},  // 93
    {4400, u"AK47开枪", u"sh_ak47kq", u"AK-47 gunfire"},  // 94
    {4401, u"F1赛车", u"sh_f1sc", u"F1 car passing"},  // 95
    {4402, u"冲马桶", u"sh_cmt", u"Toilet flush"},  // 96
    {4403, u"倒水", u"sh_ds", u"Pouring water"},  // 97
    {4404, u"倒硬币", u"sh_dyb", u"Pouring coins"},  // 98
    {4405, u"电话铃声", u"sh_dhls", u"Telephone bell"},  // 99
    {4406, u"发动机音", u"sh_fdjy", u"Engine revving"},  // 100
    {4407, u"防盗器", u"sh_fdq", u"Car alarm"},  // 101
    {4408, u"防空警报", u"sh_fkbj", u"Air-raid siren"},  // 102
    {4409, u"鼓声", u"sh_gs", u"Big drums"},  // 103
    {4410, u"海浪声", u"sh_hls", u"Ocean waves"},  // 104
    {4411, u"火车来啦", u"sh_hcll", u"Train approaching"},  // 105
    {4412, u"火车鸣笛", u"sh_hcmd", u"Train horn"},  // 106
    {4413, u"火箭发射", u"sh_hjfs", u"Rocket launch"},  // 107
    {4414, u"货车鸣笛", u"sh_huocmd", u"Truck horn"},  // 108
    {4415, u"雷电声", u"sh_lds", u"Thunderstorm"},  // 109
    {4416, u"摩托车", u"sh_mtc", u"Motorcycle"},  // 110
    {4417, u"汽车爆胎", u"sh_qcbt", u"Tire blowout"},  // 111
    {4418, u"汽车发动", u"sh_qcfd", u"Car starting"},  // 112
    {4419, u"汽车鸣笛", u"sh_qcmd", u"Car horn"},  // 113
    {4420, u"敲键盘", u"sh_qjp", u"Typing on a keyboard"},  // 114
    {4421, u"敲门声", u"sh_qms", u"Knocking at the door"},  // 115
    {4422, u"散弹枪", u"sh_sdq", u"Shotgun"},  // 116
    {4423, u"手枪声", u"sh_sqs", u"Pistol shots"},  // 117
    {4424, u"下雨", u"sh_xy", u"Rain"},  // 118
    {4425, u"浴室喷水", u"sh_ysps", u"Shower running"},  // 119
    {4426, u"砸玻璃声", u"sh_zbls", u"Glass smashing"},  // 120
    {4427, u"战争枪声", u"sh_zzqs", u"Battlefield gunfire"},  // 121
    {4428, u"直升飞机", u"sh_zsfj", u"Helicopter flyover"},  // 122
}};

// The counts and first rows must follow the catalogue: 24 + 24 + 24 + 22 + 29 = 123 rows, and each
// built-in tab starts where the one before it ends. Inserting a row moves the first row of the
// later tabs. Within a tab the row ids run without gaps from the base, and the resource ids begin
// with the tab's prefix. The custom tab has to stay last, at index kCustomTab, since the id lookup
// stops there.
constexpr std::array<MoodTab, kMoodTabCount> kTabs{{
    {u"主持专用", u"Host", "mood_hotkey", 3600, 24, 0, u"zcr_"},
    {u"喊麦专用", u"MC", "mood_favorite", 3800, 24, 24, u"mc_"},
    {u"搞笑类", u"Humor", "mood_zonghe", 4000, 24, 48, u"gx_"},
    {u"人物类", u"Human", "mood_human", 4200, 22, 72, u"rl_"},
    {u"生活类", u"Living", "mood_animal", 4400, 29, 94, u"sh_"},
    {u"自定义", u"Custom", "mood_custom", 6000, 0, -1, nullptr},
}};

// Each built-in tab owns a block of 200 ids, of which only the first `entries` are used.
constexpr int32_t kBuiltInBlock = 200;

}  // namespace

// The span refers to constant static data, so callers may keep it, and its fixed extent lets the
// size be checked at compile time.
std::span<const MoodCatalogueRow, kMoodCatalogueSize> MoodCatalogue() { return kRows; }
std::span<const MoodTab, kMoodTabCount> MoodTabs() { return kTabs; }

// Computes the row from the id without searching the catalogue. For 4205 the block starting at
// 4200 matches, the offset is 5, and the row is 72 + 5 = 77.
int BuiltInRowOfMoodId(int32_t id) {
    // Leaves out the custom tab, whose first row of -1 is no usable index.
    for (size_t t = 0; t < kCustomTab; ++t) {
        const MoodTab& tab = kTabs[t];
        // The blocks do not overlap, as the bases lie 200 apart, so at most one tab can match and
        // the order of the tabs does not matter.
        if (id >= tab.idBase && id < tab.idBase + kBuiltInBlock) {
            const int32_t offset = id - tab.idBase;
            // An id in the unused rest of a block ends the search here: 4222 has offset 22, the
            // tab has 22 entries, and the result is -1 instead of row 94, which belongs to the
            // next tab.
            return offset < tab.entries ? tab.firstRow + offset : -1;
        }
    }
    // Reached by ids outside the built-in blocks, such as 4600 to 5999 and the whole custom range.
    return -1;
}

// Returns a record by value, so it stays valid when the caller's list of custom effects changes
// afterwards. For a custom effect the id is a position and not a lasting name: removing an earlier
// entry makes the same id mean the next effect.
MoodRecord LookupMood(int32_t id, std::span<const MoodRecord> customEffects) {
    // Starts out all zero, which is also the answer for an unknown id. Its kind then equals
    // kMoodBuiltIn, so the kind cannot tell a missing effect from a built-in one.
    MoodRecord record;
    if (const int row = BuiltInRowOfMoodId(id); row >= 0) {
        record.kind = kMoodBuiltIn;
        // The results of both setters are ignored, so a catalogue text must fit its field: 24
        // characters for a name, 259 for a resource id. A longer one would leave the field empty,
        // and an empty source reads as "not found".
        record.SetName(kRows[static_cast<size_t>(row)].displayName);
        record.SetSource(kRows[static_cast<size_t>(row)].resourceId);
    } else if (id >= kCustomMoodIdBase && id <= kCustomMoodIdLast) {
        // Not negative, because the range test has already passed: 6002 becomes index 2.
        const auto index = static_cast<size_t>(id - kCustomMoodIdBase);
        // The range allows 1000 ids, but the list may be shorter. With three custom effects 6003
        // gives index 3, and the record stays empty.
        if (index < customEffects.size()) record = customEffects[index];
    }
    return record;
}

// Compares row by row, since the catalogue is ordered by tab and not by resource id. The result is
// a row index and not an effect id: "SH_AK47KQ" gives 94, and that row holds id 4400.
int FindCatalogueRowByResourceId(std::u16string_view resourceId) {
    for (size_t i = 0; i < kRows.size(); ++i)
        if (text::EqualsNoCase(kRows[i].resourceId, resourceId)) return static_cast<int>(i);
    return -1;
}
