#pragma once
// The write windows' own texts and the plain message box they show them in.

#include <QString>
#include <string>

class QWidget;

namespace vemor {

inline constexpr const char* NotEnoughSpaceText =
    "There is not enough space to burn this compilation onto this medium.\r"
    "Please insert another medium that provides more space";
inline constexpr const char* AbortQuestionText = "Do you want to abort record?\rThe CD can be unusable!";
inline constexpr const char* DoneWithErrorText = "ZezuRA process done with error ";
inline constexpr const char* InsertBlankText = "Please, insert a blank disc";
inline constexpr const char* NotRewritableText =
    "This media is not a CD-ReWritable and therefore cannot be erased.\rPlease insert a rewritable disc.";
inline constexpr const char* NotErasableText = "Drive is not Erasable";
inline constexpr const char* StillErasingText =
    "The drive is still erasing the disc; please wait until it has finished";

// A text whose line breaks are carriage returns, ready for a label.
QString DisplayText(const std::string& text);

// The plain message box with one OK button; its text is DisplayText of `text`.
void ShowPlainMessage(QWidget* parent, const std::string& text);

} // namespace vemor
