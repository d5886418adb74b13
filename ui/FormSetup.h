// SPDX-License-Identifier: GPL-3.0-or-later
// What both windows do to their layouts after uic has built them.
#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QPixmap>
#include <QString>

class QAbstractButton;
class QWidget;

// A picture whose bottom-left pixel's colour is made transparent wherever it occurs.
QPixmap LoadPicture(const QString& Path);

// A picture with its twice-as-large drawing ("name@2x.png") where there is one, so that
// it stays sharp on screens scaled above 100 %.
QIcon LoadScalablePicture(const QString& Path);

// The program's icon, also shown in the About window.
QIcon ProgramIcon();

// A flat button's picture, at its own size and centred on the button.
void SetGlyph(QAbstractButton* Button, const QString& Path);

// A further key for a button, beside the one it carries itself: it clicks the button, and
// like a click does nothing while the button is disabled. With a Scope the key works only
// while that widget has the focus; without one, anywhere in the button's window.
void AddShortcut(QAbstractButton* Button, const QKeySequence& Key, QWidget* Scope = nullptr);

// What a screen reader adds to a button's name: its keys, in the program's language.
void DescribeKeys(QAbstractButton* Button, const QList<QKeySequence>& More = {});

// The layouts give font heights in pixels as a "pixelHeight" property, which .ui fonts
// cannot hold; this applies them to the form and its controls.
void ApplyPixelHeights(QWidget* Form);

// After a dialog over Window has closed: Window is the active window again, its focused
// control with it, even where the window manager did not give it back by itself.
void ReturnFocus(QWidget* Window);

// Puts a window's client area at the centre of its screen.
void CentreOnScreen(QWidget* Window);
