#pragma once

#include "svc/CliArgumentsBuilder.h"

#include <functional>

namespace svc::impl {

class CliArgumentsBuilderImpl : public CliArgumentsBuilder
{
public:
    using ArgumentRule = std::function<QStringList(ArgKey key, const QString& value)>;

    explicit CliArgumentsBuilderImpl(ArgumentRule argumentRule);

    void add(ArgKey key, const QString& value) override;

private:
    ArgumentRule _argumentRule;
};

} // namespace svc::impl
