#pragma once

#include <QWidget>

namespace orvane {

// Shown while nothing else is available yet: the product name and a progress bar.
class StartView final : public QWidget
{
    Q_OBJECT
public:
    explicit StartView(QWidget *parent = nullptr);
};

} // namespace orvane
