// What every widget class over a Qt pane shares: the pane (a QWidget
// whose pane id is the object id, parented into its host's pane), the
// common status fields mirrored onto it, and the one way a descriptor
// text is put into a pane and measured.
#pragma once

#include "toolkit/vobject.h"

#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QFont;
struct s_rect;

// The pane of an object (its info field), or null.
QWidget* v_pane_of(VObject* obj);
// Gives a new pane its pane id (the object's id), parents it into the host
// pane at (0, 0) with size 0 x 0, visible and enabled, and keeps it as the
// object's info. Returns the pane.
QWidget* v_install_pane(VObject* obj, QWidget* pane, QWidget* host_pane);
std::uint32_t v_pane_id(const QWidget* pane);
// Deletes a pane from event-loop-safe code: later, by the Qt loop.
void v_release_pane(VObject* obj);
// Asks the Qt loop to repaint the object's pane, all of it for a null
// rectangle; never paints at once. Nothing for a dead object or no pane.
void v_redraw_pane(VObject* obj, const s_rect* rect);

// Position, size and enabling read from the pane; these three flags are
// taken out of *flags. The result carries the flags that remain.
void v_get_status_standard(VExError& result, VObjectStatus* out, std::uint32_t* flags, QWidget* pane);
// Size and position when they differ from the object's current ones,
// enabling and visibility, given to the pane. The result carries the flags
// without those four.
void v_set_status_standard(VExError& result, const VObjectStatus* in, std::uint32_t flags, const VObject* current,
                           QWidget* pane);

// The longest descriptor a pane shows, in bytes of the default encoding.
constexpr int kPaneTextLimit = 255;

// The font a pane shows a text in: the writing style's font when it names
// one of the toolkit's engine, else the default family; pixel size =
// (the style's size when above 0, else fsize) / 10.
QFont v_descriptor_font(const l_char* text, void* ws, std::int32_t fsize, std::int32_t* size_out);
// The text (at most max_codes of its codes) as bytes of the default
// encoding, "?" for a code it cannot carry.
std::string mac_string(const l_char* text, std::size_t max_codes = static_cast<std::size_t>(-1));
// Each single-byte newline into a carriage return, stepping over the
// double-byte characters of the encoding.
void v_nl2rt(std::string& bytes);
// The bytes shown as Qt text: carriage returns become line breaks.
QString v_shown_text(const std::string& bytes);

// The room lines of the given glyph bounds need: each line ceil(w + 0.5)
// wide and ceil(h) high; the widest line and the sum of the heights.
VSize v_size_from_line_bounds(const std::vector<QSizeF>& bounds);
// The room a shown text needs in a font (lines split at line breaks).
VSize v_min_size_of_shown(const QString& shown, const QFont& font);
// The needed size of a text at fsize (130 when 0 or less) in the family.
VSize v_min_size_from_desc(const l_char* text, const QString& family, std::int32_t fsize);

// Shows a text in a pane: labels and buttons get the font and the text,
// other panes only choose the font. The text is cut at 255 bytes of the
// default encoding. With min_size, the room the shown text needs.
void v_set_descriptor(QWidget* pane, const l_char* text, void* ws, std::int32_t fsize, bool vertical,
                      VSize* min_size);

// Four 32-bit coordinates into four 16-bit ones, in order.
void rect_conv_i2s(VRect16* out, int a, int b, int c, int d);
// The platform's highlight colour as 0xFF000000 + red << 16 + green << 8 +
// blue, read once.
std::uint32_t vobject_get_hilite_color();
