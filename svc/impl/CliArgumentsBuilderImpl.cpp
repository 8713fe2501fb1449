#include "svc/impl/CliArgumentsBuilderImpl.h"

namespace svc::impl {

CliArgumentsBuilderImpl::CliArgumentsBuilderImpl(ArgumentRule argumentRule)
    : _argumentRule(std::move(argumentRule))
{
}

void CliArgumentsBuilderImpl::add(ArgKey key, const QString& value)
{
    arguments << _argumentRule(key, value);
}

} // namespace svc::impl
