#pragma once

#include <QByteArrayView>

#include <cstddef>
#include <memory>

namespace orvane {

// The 32 bytes that encrypt one mirror database, in one buffer that no one else shares. It cannot
// be copied by accident (a QByteArray copy shares its bytes, and wiping one copy detaches it and
// leaves the other in memory); moving hands the one buffer on, and `clone` makes a deliberate
// copy for a second owner. The bytes are overwritten by `wipe` and before the buffer is freed.
class MirrorKey final
{
public:
    static constexpr qsizetype kBytes = 32;

    MirrorKey() = default;
    // Copies exactly kBytes bytes; anything else gives an empty key.
    explicit MirrorKey(QByteArrayView bytes);
    MirrorKey(MirrorKey &&other) noexcept = default;
    MirrorKey &operator=(MirrorKey &&other) noexcept;
    MirrorKey(const MirrorKey &) = delete;
    MirrorKey &operator=(const MirrorKey &) = delete;
    ~MirrorKey();

    MirrorKey clone() const;
    bool isEmpty() const { return !m_bytes; }
    // The bytes (kBytes of them), or nullptr for an empty key.
    const unsigned char *data() const { return m_bytes.get(); }
    // Overwrites the bytes with zeros; the key stays allocated but holds nothing any more.
    void wipe();

private:
    struct Wiper
    {
        void operator()(unsigned char *bytes) const;
    };
    std::unique_ptr<unsigned char[], Wiper> m_bytes;
};

} // namespace orvane
