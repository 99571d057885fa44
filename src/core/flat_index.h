// A fixed-capacity open-addressing index from a nonzero key (a block address
// or a file handle) to a registry slot.  The registries keep their entries in
// registration order; this index only finds them without scanning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rix {

template <std::size_t Bits>
class FlatIndex {
public:
    static constexpr std::size_t Capacity = std::size_t{1} << Bits;

    // The slot value stored for key, or -1.
    int32_t find(uint64_t key) const
    {
        for (std::size_t i = home(key);; i = (i + 1) & Mask) {
            const Cell &c = cells_[i];
            if (c.key == key) return c.value;
            if (c.key == 0) return -1;
        }
    }

    // Inserts or updates.  The caller keeps the number of keys well below
    // the capacity.
    void assign(uint64_t key, int32_t value)
    {
        for (std::size_t i = home(key);; i = (i + 1) & Mask) {
            Cell &c = cells_[i];
            if (c.key == key || c.key == 0) {
                c.key = key;
                c.value = value;
                return;
            }
        }
    }

    // Removes a key, shifting later cells of the probe chain back so that no
    // tombstones are needed.
    void erase(uint64_t key)
    {
        std::size_t i = home(key);
        while (cells_[i].key != key) {
            if (cells_[i].key == 0) return;
            i = (i + 1) & Mask;
        }
        std::size_t hole = i;
        for (std::size_t j = (hole + 1) & Mask; cells_[j].key != 0; j = (j + 1) & Mask) {
            std::size_t h = home(cells_[j].key);
            // Move j into the hole when its home does not lie cyclically in (hole, j].
            bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (!stays) {
                cells_[hole] = cells_[j];
                hole = j;
            }
        }
        cells_[hole] = Cell{};
    }

    void clear() { cells_.fill(Cell{}); }

private:
    static constexpr std::size_t Mask = Capacity - 1;
    struct Cell {
        uint64_t key = 0;
        int32_t value = 0;
    };
    static std::size_t home(uint64_t key)
    {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - Bits));
    }
    std::array<Cell, Capacity> cells_{};
};

}  // namespace rix
