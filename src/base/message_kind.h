// How a text for the operator is shown: the box's icon, or the label of a shell line.
#pragma once

namespace base {

enum class MessageKind { Information, Error, Warning };

}  // namespace base
