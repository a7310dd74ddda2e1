#pragma once
// The effect pad's grid, read from the "moodItemLayout" attribute of the window "moodwnd":
// nine fields separated by "@".

#include <QString>
#include <cstdint>

struct MoodItemLayout {
    static constexpr int kDefault = 3;
    static constexpr int kMaxClassChars = 63;

    int32_t firstColumnX = kDefault;  // x of the first item of every row
    int32_t field2 = kDefault;        // read and kept, no effect
    int32_t columns = kDefault;       // items per row
    int32_t columnGap = kDefault;     // x of a further item from the previous item's right edge
    int32_t rowGap = kDefault;        // y of a row's first item from the previous row's bottom
    QString buttonClass;              // effect without hotkey caption
    QString field7;                   // read and kept, no effect
    QString hotkeyButtonClass;        // effect with hotkey caption, and the "+" button
    QString field9;                   // read and kept, no effect

    bool operator==(const MoodItemLayout&) const = default;
};

// Empty fields are dropped. With at least 5 fields the numbers are read (optional sign,
// digits up to the first other character, none gives 0); with at least 9 the classes too.
// Anything less keeps the defaults.
MoodItemLayout ParseMoodItemLayout(const QString& value);

// The "moodItemLayout" value of the element named "moodwnd" in a layout resource
// ("LAYOUT:XML_MAINWND_CHINSES"); empty when the document, the element or the attribute is
// missing.
QString ReadMoodItemLayoutAttribute(const QString& layoutName);
