#pragma once
// What screen readers see of our own controls. The gauges read as progress bars (the player's
// position bar as a slider) with their value and range, and the LED line as static text; every
// change of a value or a text is announced to an assistive technology that listens.

class QWidget;

namespace vemor {

// Installs the accessibility factory for TCDGauge, TGradientGauge, TSCLED and TValueLabel. Runs once; the
// controls call it when they are made.
void InstallOwnAccessibility();

// Tells a listening screen reader that `widget`'s value or its shown text has changed.
void AnnounceValueChange(QWidget* widget, double value);
void AnnounceTextChange(QWidget* widget);

} // namespace vemor
