/*
 * Answers a wxDC's text measuring calls by adding up cached piece sizes instead of asking the
 * screen each time. A call finds the slot of its font, cuts the text into pieces and sums or
 * maximises what the slot holds for them; a piece not yet held is measured once through the
 * graphics context of one shared wxScreenDC. That context measures in whatever font was last set
 * on it, so the code tracks which slot's font is there, and code that sets another font directly
 * must clear that record. Fonts or contexts that cannot be used go straight to the screen.
 */
#include "widgets/chat_display_measure.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/dcgraph.h>
#include <wx/dcscreen.h>
#include <wx/graphics.h>

namespace {

// A piece ends after a space, or at this many characters in text without
// spaces (long tokens, scripts that use none).
constexpr size_t kMaxPiece = 32;
// Remembered pieces per font before they are dropped and measured anew.
constexpr size_t kMaxPieces = 200000;

// Sizes stay unrounded so that sums over many pieces round only once, at the end.
struct Piece {
    double width = 0;
    double height = 0;
    double descent = 0;
    double leading = 0;
    std::vector<double> partial;  // width up to and including each character
};

struct FontSlot {
    wxFont font;  // held, so the key's reference data stays the same object
    // Negative means not asked yet; the first call that needs the value fills it in.
    int charHeight = -1;
    int charWidth = -1;
    // The line metrics of text the font itself covers (printable ASCII):
    // a layout's logical height comes from the fonts it uses, not the glyphs.
    bool asciiKnown = false;
    double asciiHeight = 0;
    double asciiDescent = 0;
    double asciiLeading = 0;
    std::unordered_map<std::wstring, Piece> pieces;
};

// Calls visit(start, length) for consecutive pieces that cover the text without gaps or overlap.
// "ab cd" gives (0, 3) and (3, 2), the space staying with the word before it; 40 letters without a
// space give 32 and then 8. Empty text gives no call.
template <typename F>
void ForEachPiece(const std::wstring& text, F&& visit) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L' ' || i + 1 - start >= kMaxPiece) {
            visit(start, i + 1 - start);
            start = i + 1;
        }
    }
    if (start < text.size()) visit(start, text.size() - start);
}

}  // namespace

class ChatDisplayMeasureImpl : public wxGCDCImpl {
public:
    explicit ChatDisplayMeasureImpl(wxDC* owner) : wxGCDCImpl(owner) {}

    // Only remembers the font. It reaches the screen when something is not cached yet, so
    // switching between fonts already measured costs nothing.
    void SetFont(const wxFont& font) override { m_font = font; }
    wxSize GetPPI() const override { return m_screen.GetPPI(); }

    wxCoord GetCharHeight() const override {
        FontSlot* slot = SlotFor(m_font);
        if (!slot) return m_screen.GetCharHeight();
        if (slot->charHeight < 0) {
            UseOnScreen(*slot);
            slot->charHeight = m_screen.GetCharHeight();
        }
        return slot->charHeight;
    }
    wxCoord GetCharWidth() const override {
        FontSlot* slot = SlotFor(m_font);
        if (!slot) return m_screen.GetCharWidth();
        if (slot->charWidth < 0) {
            UseOnScreen(*slot);
            slot->charWidth = m_screen.GetCharWidth();
        }
        return slot->charWidth;
    }

    void DoGetTextExtent(const wxString& string, wxCoord* x, wxCoord* y, wxCoord* descent,
                         wxCoord* externalLeading, const wxFont* theFont) const override {
        const wxFont& font = theFont && theFont->IsOk() ? *theFont : m_font;
        FontSlot* slot = SlotFor(font);
        if (!slot || string.empty() || !Context()) {
            // This font bypasses the slots, so the record of the slot on screen is cleared;
            // otherwise UseOnScreen could skip a SetFont that is needed.
            m_screen.SetFont(font);
            m_screenFont = nullptr;
            m_screen.GetTextExtent(string, x, y, descent, externalLeading);
            return;
        }
        const std::wstring text = string.ToStdWstring();
        double w = 0, h = 0, d = 0, e = 0;
        ForEachPiece(text, [&](size_t from, size_t length) {
            const Piece& piece = Measure(*slot, text.substr(from, length));
            // Pieces stand side by side, so widths add up while the line metrics take the largest.
            // Two pieces 10.4 wide make 20.8 and round to 21; rounded one by one they would give
            // 20.
            w += piece.width;
            h = std::max(h, piece.height);
            d = std::max(d, piece.descent);
            e = std::max(e, piece.leading);
        });
        // Rounded as the screen's own context rounds.
        if (x) *x = static_cast<wxCoord>(wxRound(w));
        if (y) *y = static_cast<wxCoord>(wxRound(h));
        if (descent) *descent = static_cast<wxCoord>(wxRound(d));
        if (externalLeading) *externalLeading = static_cast<wxCoord>(wxRound(e));
    }

    bool DoGetPartialTextExtents(const wxString& string, wxArrayInt& widths) const override {
        FontSlot* slot = SlotFor(m_font);
        if (!slot || !Context()) {
            m_screen.SetFont(m_font);
            m_screenFont = nullptr;
            return m_screen.GetPartialTextExtents(string, widths);
        }
        const std::wstring text = string.ToStdWstring();
        widths.Clear();
        widths.Alloc(text.size());
        double offset = 0;
        ForEachPiece(text, [&](size_t from, size_t length) {
            const Piece& piece = Measure(*slot, text.substr(from, length));
            for (size_t i = 0; i < length; ++i) {
                // Adds one entry per wide character whatever the context returned: where it gave
                // fewer extents than characters, the rest take the full width of the piece. With
                // an offset of 20.3, a partial width of 4.4 becomes 24.7 and is stored as 25.
                const double at = i < piece.partial.size() ? piece.partial[i] : piece.width;
                widths.Add(static_cast<int>(offset + at + 0.5));
            }
            offset += piece.width;
        });
        return true;
    }

    long Misses() const { return m_misses; }

private:
    wxGraphicsContext* Context() const { return m_screen.GetGraphicsContext(); }

    // The key is the address of the font's shared reference data, so copies of one font find the
    // same slot, while an equal font created separately gets its own. Returns null for an invalid
    // font.
    FontSlot* SlotFor(const wxFont& font) const {
        if (!font.IsOk() || !font.GetRefData()) return nullptr;
        auto found = m_byRef.find(font.GetRefData());
        if (found != m_byRef.end()) return found->second;
        m_slots.push_back(std::make_unique<FontSlot>());
        FontSlot* slot = m_slots.back().get();
        slot->font = font;
        m_byRef.emplace(slot->font.GetRefData(), slot);
        return slot;
    }

    void UseOnScreen(FontSlot& slot) const {
        if (m_screenFont == &slot) return;
        m_screen.SetFont(slot.font);
        m_screenFont = &slot;
    }

    // The reference returned points into the slot's map and may dangle after the next call, which
    // can clear that map; callers finish with one piece before they ask for another.
    const Piece& Measure(FontSlot& slot, const std::wstring& text) const {
        auto found = slot.pieces.find(text);
        if (found != slot.pieces.end()) return found->second;
        // Dropped all at once, before the insert, so the map never exceeds the limit. The ASCII
        // metrics live in the slot and survive.
        if (slot.pieces.size() >= kMaxPieces) slot.pieces.clear();
        UseOnScreen(slot);
        ++m_misses;
        Piece piece;
        const wxString str(text);
        wxGraphicsContext* gc = Context();
        const bool ascii =
            std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x20 && c < 0x7F; });
        // Measured once per font on an "x"; later ASCII pieces then need only the partial extents
        // call, whose last entry is also their width.
        if (ascii && !slot.asciiKnown) {
            double width = 0;
            gc->GetTextExtent("x", &width, &slot.asciiHeight, &slot.asciiDescent, &slot.asciiLeading);
            slot.asciiKnown = true;
        }
        wxArrayDouble partial;
        gc->GetPartialTextExtents(str, partial);
        piece.partial.assign(partial.begin(), partial.end());
        if (ascii && !partial.empty()) {
            piece.width = partial.back();
            piece.height = slot.asciiHeight;
            piece.descent = slot.asciiDescent;
            piece.leading = slot.asciiLeading;
        } else {
            // Other characters may be drawn from fallback fonts with a different height, so such
            // text is measured for its own metrics. Text for which no partial extents came back
            // lands here too.
            gc->GetTextExtent(str, &piece.width, &piece.height, &piece.descent, &piece.leading);
        }
        return slot.pieces.emplace(text, std::move(piece)).first->second;
    }

    mutable wxScreenDC m_screen;
    // Held by pointer so that a slot keeps its address as the vector grows; m_byRef and
    // m_screenFont both point at slots.
    mutable std::vector<std::unique_ptr<FontSlot>> m_slots;
    mutable std::unordered_map<const void*, FontSlot*> m_byRef;
    mutable FontSlot* m_screenFont = nullptr;
    mutable long m_misses = 0;
};

ChatDisplayMeasureDC::ChatDisplayMeasureDC() : wxDC(new ChatDisplayMeasureImpl(this)) {}

ChatDisplayMeasureDC::~ChatDisplayMeasureDC() = default;

// The cast holds because the constructor hands wxDC this very implementation class.
ChatDisplayMeasureImpl& ChatDisplayMeasureDC::Impl() const {
    return *static_cast<ChatDisplayMeasureImpl*>(const_cast<wxDCImpl*>(GetImpl()));
}

long ChatDisplayMeasureDC::Misses() const {
    return Impl().Misses();
}
