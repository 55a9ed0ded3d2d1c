// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

// Outlines a widget in the highlight colour while it has the focus. The style draws no focus
// around a memo, and a read-only memo's caret alone is easy to miss.
void ShowFocusFrame(QWidget* widget);
