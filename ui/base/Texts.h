#pragma once
// The write windows' own texts and the plain message box they show them in.

#include "job/BurnTexts.h"

#include <QString>
#include <string>

class QWidget;

namespace vemor {

inline constexpr const char* NotRewritableText =
    "This media is not a CD-ReWritable and therefore cannot be erased.\rPlease insert a rewritable disc.";
inline constexpr const char* NotErasableText = "Drive is not Erasable";

// A text whose line breaks are carriage returns, ready for a label.
QString DisplayText(const std::string& text);

// The plain message box with one OK button; its text is DisplayText of `text`.
void ShowPlainMessage(QWidget* parent, const std::string& text);

} // namespace vemor
