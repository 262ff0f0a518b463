#include "i18n/failure_contexts.hpp"

#include "i18n/text_tables.hpp"

namespace i18n::detail {

std::string fill_context(Context context, std::initializer_list<std::string_view> values)
{
    return format_message(base_text(context), values);
}

} // namespace i18n::detail
