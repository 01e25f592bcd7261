#pragma once
// What the Main page's edits, arrow buttons and file dialog mean, apart from
// any window: the text the edits read and show, the one-pixel moves, centring
// and the names the open dialog hands back.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vordic {

// The edits look at no more than their first four characters.
inline constexpr std::size_t kEditReadLength = 4;

// The decimal integer at the start of the text (after blanks, with a sign), 0
// if none.
int ReadLeadingInteger(std::u16string_view text);
// The decimal number at the start of the text, 0 if none. Exponents, infinity
// and NaN are not read: "1e9" reads as 1 and "inf" as 0.
double ReadLeadingNumber(std::u16string_view text);
// A fade duration as its edit shows it: four significant digits, never in
// exponent form, so that the edit reads back what it shows (up to the four
// characters it reads).
std::u16string FadeEditText(double seconds);

enum class Nudge { Up, Down, Left, Right };
// Moves the title one pixel on the screen: with the corner of origin at the
// bottom, up is a larger Y_Offset; at the right, left is a larger X_Offset.
// Offsets stay 0 or more.
void NudgeOffsets(int corner, Nudge direction, int& xOffset, int& yOffset);
// The offset that centres a title of the given size in the video; for a title
// larger than the video, the part of it that is shown.
int CenteredOffset(int titleSize, int videoSize);

// The full paths an open dialog with several choices left in buffer: the
// folder and each name, or one full path. Paths too long for a fixed string
// are left out. Never reads past capacity units.
std::vector<std::u16string> ChosenFiles(const char16_t* buffer, std::size_t capacity);

}  // namespace vordic
