// SPDX-License-Identifier: GPL-3.0-or-later
// What both windows do to their layouts after uic has built them.
#pragma once

#include <QPixmap>
#include <QString>

class QAbstractButton;
class QWidget;

// A picture whose bottom-left pixel's colour is made transparent wherever it occurs.
QPixmap LoadPicture(const QString& Path);

// The program's icon, also shown in the About window.
QPixmap ProgramIcon();

// A flat button's picture, at its own size and centred on the button.
void SetGlyph(QAbstractButton* Button, const QString& Path);

// The layouts give font heights in pixels as a "pixelHeight" property, which .ui fonts
// cannot hold; this applies them to the form and its controls.
void ApplyPixelHeights(QWidget* Form);

// Puts a window's client area at the centre of its screen.
void CentreOnScreen(QWidget* Window);
