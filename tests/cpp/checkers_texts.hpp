// Move lists as text, for comparing two checkers engines' lists (the
// game's and the reference's types differ, their shapes do not): a tree as
// its squares with each node's children in brackets, simple moves as
// "row,column>row,column".
#pragma once

#include <string>

namespace tavlix::checkers::testing {

template <class JumpMove>
void write_tree(const JumpMove& node, std::string& out) {
  out += "(" + std::to_string(node.position.row) + "," + std::to_string(node.position.column) + ")";
  if (node.next_jumps.empty()) return;
  out += "[";
  for (const auto& child : node.next_jumps) write_tree(child, out);
  out += "]";
}

template <class SimpleMoves>
std::string simple_text(const SimpleMoves& moves) {
  std::string out;
  for (const auto& m : moves)
    out += std::to_string(m.from.row) + "," + std::to_string(m.from.column) + ">" +
           std::to_string(m.to.row) + "," + std::to_string(m.to.column) + " ";
  return out;
}

template <class Trees>
std::string trees_text(const Trees& trees) {
  std::string out;
  for (const auto& tree : trees) {
    write_tree(tree, out);
    out += " ";
  }
  return out;
}

}  // namespace tavlix::checkers::testing
