// The colour-table interface: read or replace the global table or a frame's
// local table, keep one copy of all tables and put it back, repaint.
// Frames are held as colour indices, so a replaced table recolours every
// frame that uses it at its next draw, without decoding anything again.
#include <cstring>

#include "ucAniGIF.h"

namespace {

// The table a FrameIndex selects: 0 the global table, k a frame's own local
// table; -1 for a frame that uses the global table or an index out of range.
int32_t TableOf(int32_t frameIndex, const vb::Array<GifFrame>& frames) {
    if (frameIndex == 0) return 0;
    if (frameIndex < 0 || frames.IsEmpty() || frameIndex > frames.UBound()) return -1;
    const int32_t t = frames(frameIndex).TableIndex;
    return t == 0 ? -1 : t;
}

}  // namespace

/// Returns palette entries for a selected frame
vb::Boolean ucAniGIF::GetPalette(int32_t FrameIndex, vb::Array<int32_t>& paletteEntries) {
    if (m_CurrentFrame == 0 || FrameIndex < 0) return vb::False;
    const bool resume = m_Action == ActionPlay;
    if (resume) Action(ActionPause);

    bool copied = false;
    const int32_t t = TableOf(FrameIndex, m_Frames);
    if (t >= 0) {
        const auto n = static_cast<int32_t>(m_ColorTables.Tables(256, t));
        if (n != 0) {
            paletteEntries.ReDim(0, n - 1);
            std::memcpy(paletteEntries.data(), m_ColorTables.Tables.Column(t), sizeof(int32_t) * n);
            copied = true;
        }
    }

    if (resume) Action(ActionPlay);
    return vb::CBool(copied);
}

/// Sets palette entries for a selected frame
vb::Boolean ucAniGIF::SetPalette(int32_t FrameIndex, vb::Array<int32_t>& paletteEntries) {
    if (m_CurrentFrame == 0 || paletteEntries.IsEmpty() || FrameIndex < 0) return vb::False;
    const bool resume = m_Action == ActionPlay;
    if (resume) Action(ActionPause);

    // From here on an error only ends the copy; the resume or repaint still runs.
    bool replaced = false;
    try {
        const int32_t t = TableOf(FrameIndex, m_Frames);
        if (t >= 0) {
            const auto n = static_cast<int32_t>(m_ColorTables.Tables(256, t));
            // The array's own element count: an allocated array without
            // elements holds none, whatever its bounds' distance says.
            if (paletteEntries.Count() >= n) {
                if (n > 0) std::memcpy(m_ColorTables.Tables.Column(t), paletteEntries.data(), sizeof(int32_t) * n);
                m_ColorTables.LoadedTable = -1;  // the next draw loads the changed table
                replaced = true;
            }
        }
    } catch (const std::exception&) {
        replaced = false;
    }

    try {
        if (resume)
            Action(ActionPlay);
        else
            UserControl.Refresh();
    } catch (const std::exception&) {
    }
    return vb::CBool(replaced);
}

/// Forces a complete repaint of a object
void ucAniGIF::Refresh() { UserControl.Refresh(); }

/// Have control save GIF color tables in preparation of callig SetPalette and later restoring original palette
vb::Boolean ucAniGIF::CacheColorTables() {
    if (m_CachedTables.LoadedTable != 0) return vb::False;
    m_CachedTables = m_ColorTables;
    m_CachedTables.LoadedTable = 1;
    return vb::True;
}

/// Restores GIF color tables to those cached from CacheColorTables
vb::Boolean ucAniGIF::RestoreColorTables(vb::Boolean& bReleaseCache) {
    if (m_CachedTables.LoadedTable == 0) return vb::False;
    m_ColorTables = m_CachedTables;
    m_ColorTables.LoadedTable = -1;  // the next draw reloads the strip's colour table
    if (bReleaseCache != vb::False) {
        m_CachedTables.Tables.Erase();
        m_CachedTables.LoadedTable = 0;
    }
    return vb::True;
}
