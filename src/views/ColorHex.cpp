/*
 * Parses hexadecimal colour text into a QColor. Characters that are not letters or digits are
 * trimmed from both ends, hex digits are read up to the first other character, and the trimmed
 * length decides how the value splits into channels.
 */
#include "views/ColorHex.h"

namespace velnor {

QColor colorFromHex(QStringView text)
{
    // Only the ends are trimmed: a character in the middle stops the number there.
    qsizetype begin = 0;
    qsizetype end = text.size();
    // This strips a leading "#" and surrounding spaces, so "  #0f8 " becomes "0f8".
    while (begin < end && !text[begin].isLetterOrNumber())
        ++begin;
    while (end > begin && !text[end - 1].isLetterOrNumber())
        --end;
    const QStringView trimmed = text.sliced(begin, end - begin);

    quint64 value = 0;
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        // The switch below uses the trimmed length, not the count of digits read before this stop.
        if (digit < 0)
            break;
        // Each digit takes four bits. Beyond 16 digits the oldest are shifted out, but only
        // lengths 3, 6 and 8 reach a channel below.
        value = (value << 4) | quint64(digit);
    }

    int a = 255;
    int r = 0;
    int g = 0;
    int b = 0;
    switch (trimmed.size()) {
    case 8:
        a = int(value >> 24) & 0xff;
        r = int(value >> 16) & 0xff;
        g = int(value >> 8) & 0xff;
        b = int(value) & 0xff;
        break;
    case 6:
        r = int(value >> 16) & 0xff;
        g = int(value >> 8) & 0xff;
        b = int(value) & 0xff;
        break;
    case 3:
        // Each short digit is repeated: 'a' (10) × 17 = 170, which is 0xAA.
        r = (int(value >> 8) & 0xf) * 17;
        g = (int(value >> 4) & 0xf) * 17;
        b = (int(value) & 0xf) * 17;
        break;
    // Any other length, empty included, keeps opaque black.
    default:
        break;
    }
    return QColor(r, g, b, a);
}

} // namespace velnor
