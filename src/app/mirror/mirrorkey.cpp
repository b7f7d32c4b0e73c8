#include "mirrorkey.h"

#include <cstring>

#include <strings.h>

namespace orvane {
namespace {

void clear(unsigned char *bytes)
{
    // explicit_bzero is not removed by the optimiser as a dead store before the free.
    ::explicit_bzero(bytes, size_t(MirrorKey::kBytes));
}

} // namespace

void MirrorKey::Wiper::operator()(unsigned char *bytes) const
{
    clear(bytes);
    delete[] bytes;
}

MirrorKey::MirrorKey(QByteArrayView bytes)
{
    if (bytes.size() != kBytes)
        return;
    m_bytes.reset(new unsigned char[size_t(kBytes)]);
    std::memcpy(m_bytes.get(), bytes.data(), size_t(kBytes));
}

MirrorKey &MirrorKey::operator=(MirrorKey &&other) noexcept
{
    m_bytes = std::move(other.m_bytes); // the old buffer is wiped by its deleter
    return *this;
}

MirrorKey::~MirrorKey() = default;

MirrorKey MirrorKey::clone() const
{
    if (!m_bytes)
        return {};
    return MirrorKey(QByteArrayView(m_bytes.get(), kBytes));
}

void MirrorKey::wipe()
{
    if (m_bytes)
        clear(m_bytes.get());
}

} // namespace orvane
