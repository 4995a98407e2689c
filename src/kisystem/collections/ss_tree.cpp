// Binary trees: height-balanced (AVL) search trees keyed by pointer-sized
// values compared as unsigned numbers. Every node keeps the heights of its two
// subtrees (an empty subtree has height 0, a leaf height 1). Insertion and
// removal walk down once, remembering the links they pass, and rebalance on the
// way back up; a rotation updates the heights of the two nodes it moves from
// their children's stored heights, and the climb stops at the first subtree
// whose height did not change (nothing above it can change either). Headers and
// nodes are items of the system's free lists 0x10008 and 0x10009.

#include <atomic>
#include <cstdint>
#include <utility>

#include "ki_freelist.h"
#include "ki_hash.h"
#include "ss_internal.h"

namespace {

struct Node {
  Node *left;
  Node *right;
  void *data;
  void *key;
  KtInt32 left_height;
  KtInt32 right_height;
};

// Deeper than any AVL tree that fits in memory (height < 1.45 log2(n + 2)).
constexpr int kMaxDepth = 128;

std::atomic<KtFreeList> g_header_list{nullptr};
std::atomic<KtFreeList> g_node_list{nullptr};

inline std::uintptr_t key_bits(const void *key) { return reinterpret_cast<std::uintptr_t>(key); }

inline KtInt32 height(const Node *n) {
  if (!n) return 0;
  return (n->left_height > n->right_height ? n->left_height : n->right_height) + 1;
}

// The node in *link is replaced by its right child, which takes it as its left child.
void rotate_left(Node **link) {
  Node *x = *link;
  Node *y = x->right;
  x->right = y->left;
  x->right_height = y->left_height;
  y->left = x;
  y->left_height = height(x);
  *link = y;
}

// Mirror image of rotate_left.
void rotate_right(Node **link) {
  Node *x = *link;
  Node *y = x->left;
  x->left = y->right;
  x->left_height = y->right_height;
  y->right = x;
  y->right_height = height(x);
  *link = y;
}

// Restores the balance of the subtree in *link, whose children are balanced
// and differ in height by at most 2; returns the subtree's height.
KtInt32 rebalance(Node **link) {
  Node *n = *link;
  if (n->left_height == n->right_height + 2) {
    Node *c = n->left;
    if (c->right_height == c->left_height + 1) {
      rotate_left(&n->left);
      n->left_height = height(n->left);
    }
    rotate_right(link);
  } else if (n->right_height == n->left_height + 2) {
    Node *c = n->right;
    if (c->left_height == c->right_height + 1) {
      rotate_right(&n->right);
      n->right_height = height(n->right);
    }
    rotate_left(link);
  }
  return height(*link);
}

// The links passed on the way down and the side taken below each.
struct Path {
  Node **link[kMaxDepth];
  bool left[kMaxDepth];
  int depth = 0;

  void push(Node **l, bool went_left) {
    link[depth] = l;
    left[depth] = went_left;
    ++depth;
  }

  // Climbs from the deepest link, giving each node the new height of the subtree
  // below it, until a subtree keeps its height.
  void climb(KtInt32 h) {
    while (depth > 0) {
      --depth;
      Node *n = *link[depth];
      const KtInt32 old = height(n);
      if (left[depth]) n->left_height = h;
      else n->right_height = h;
      h = rebalance(link[depth]);
      if (h == old) return;
    }
  }
};

void destroy_subtree(Node *n, KtBinaryTreeDestroyFunc destroy, KtFreeList nodes) {
  if (!n) return;
  destroy_subtree(n->left, destroy, nodes);
  destroy_subtree(n->right, destroy, nodes);
  if (destroy) destroy(n->data);
  if (nodes) KiFreeListDeallocate(nodes, n);
}

const Node *find(const Node *n, std::uintptr_t k) {
  while (n) {
    const std::uintptr_t nk = key_bits(n->key);
    if (k == nk) return n;
    n = k < nk ? n->left : n->right;
  }
  return nullptr;
}

}  // namespace

struct _KtBinaryTree {
  Node *root;
  KtBinaryTreeDestroyFunc destroy;
};

/* ---- layer functions of module 1 ---------------------------------------------------- */

KtStatus ks_ss_binary_trees_start(void) {
  if (g_node_list.load(std::memory_order_acquire)) return 0;
  KtFreeList headers = KiFreeListCreate(KI_FREELIST_TREE_HEADER, sizeof(_KtBinaryTree));
  KtFreeList nodes = headers ? KiFreeListCreate(KI_FREELIST_TREE_NODE, sizeof(Node)) : nullptr;
  if (!nodes) {
    if (headers) KiFreeListDestroy(headers);
    return KI_STATUS_NO_MEMORY;
  }
  g_header_list.store(headers, std::memory_order_release);
  g_node_list.store(nodes, std::memory_order_release);
  return 0;
}

KtStatus ks_ss_binary_trees_terminate(void) {
  KtFreeList headers = g_header_list.exchange(nullptr, std::memory_order_acq_rel);
  KtFreeList nodes = g_node_list.exchange(nullptr, std::memory_order_acq_rel);
  if (!headers && !nodes) return KI_STATUS_NOT_STARTED;  // never started: nothing to tear down
  KtStatus s = 0;
  if (nodes) s |= KiFreeListDestroy(nodes);
  if (headers) s |= KiFreeListDestroy(headers);
  return s;
}

/* ---- binary trees --------------------------------------------------------------------- */

KI_API KtBinaryTree KiBinaryTreeCreate(KtBinaryTreeDestroyFunc destroy) {
  KtFreeList headers = g_header_list.load(std::memory_order_acquire);
  auto *tree = static_cast<KtBinaryTree>(headers ? KiFreeListAllocate(headers) : nullptr);
  if (!tree) return nullptr;
  tree->root = nullptr;
  tree->destroy = destroy;
  return tree;
}

KI_API KtStatus KiBinaryTreeDestroy(KtBinaryTree tree) {
  if (!tree) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  destroy_subtree(tree->root, tree->destroy, g_node_list.load(std::memory_order_acquire));
  tree->root = nullptr;
  if (KtFreeList headers = g_header_list.load(std::memory_order_acquire)) KiFreeListDeallocate(headers, tree);
  return 0;
}

KI_API KtStatus KiBinaryTreeInsert(KtBinaryTree tree, void *key, void *data) {
  if (!tree || !key) return 0;
  const std::uintptr_t k = key_bits(key);
  Path path;
  Node **link = &tree->root;
  while (Node *n = *link) {
    const std::uintptr_t nk = key_bits(n->key);
    if (k == nk) {
      n->data = data;
      return 0;
    }
    const bool left = k < nk;
    path.push(link, left);
    link = left ? &n->left : &n->right;
  }
  KtFreeList nodes = g_node_list.load(std::memory_order_acquire);
  auto *n = static_cast<Node *>(nodes ? KiFreeListAllocate(nodes) : nullptr);
  if (!n) return KI_STATUS_NO_MEMORY;
  *n = Node{nullptr, nullptr, data, key, 0, 0};
  *link = n;
  path.climb(1);
  return 0;
}

KI_API KtStatus KiBinaryTreeRemove(KtBinaryTree tree, void *key) {
  if (!tree || !key) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  const std::uintptr_t k = key_bits(key);
  Path path;
  Node **link = &tree->root;
  for (;;) {
    Node *n = *link;
    if (!n) return KI_STATUS_FAIL;
    const std::uintptr_t nk = key_bits(n->key);
    if (k == nk) break;
    const bool left = k < nk;
    path.push(link, left);
    link = left ? &n->left : &n->right;
  }
  Node *n = *link;
  if (n->left && n->right) {
    // The in-order predecessor (rightmost of the left subtree) takes this node's
    // place in the order: keys move, data are exchanged, and the removal goes on
    // at the predecessor, which has no right child.
    path.push(link, true);
    Node **pred_link = &n->left;
    while ((*pred_link)->right) {
      path.push(pred_link, false);
      pred_link = &(*pred_link)->right;
    }
    Node *pred = *pred_link;
    n->key = pred->key;
    std::swap(n->data, pred->data);
    pred->key = key;
    link = pred_link;
    n = pred;
  }
  *link = n->left ? n->left : n->right;
  if (tree->destroy) tree->destroy(n->data);
  if (KtFreeList nodes = g_node_list.load(std::memory_order_acquire)) KiFreeListDeallocate(nodes, n);
  path.climb(height(*link));
  return 0;
}

KI_API KtStatus KiBinaryTreeGetData(KtBinaryTree tree, void *key, void **data) {
  if (!data) return KI_STATUS_BAD_ARG;
  *data = nullptr;
  if (!tree || !key) return 0;
  const Node *n = find(tree->root, key_bits(key));
  if (!n) return KI_STATUS_FAIL;
  *data = n->data;
  return 0;
}

KI_API KtStatus KiBinaryTreeGetFirstNode(KtBinaryTree tree, void **key) {
  if (!key) return KI_STATUS_BAD_ARG;
  *key = nullptr;
  if (!tree || !tree->root) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  const Node *n = tree->root;
  while (n->left) n = n->left;
  *key = n->key;
  return 0;
}

KI_API KtStatus KiBinaryTreeGetLastNode(KtBinaryTree tree, void **key) {
  if (!key) return KI_STATUS_BAD_ARG;
  *key = nullptr;
  if (!tree || !tree->root) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  const Node *n = tree->root;
  while (n->right) n = n->right;
  *key = n->key;
  return 0;
}

KI_API KtStatus KiBinaryTreeGetNextNode(void *key, KtBinaryTree tree, void **next) {
  if (!next) return KI_STATUS_BAD_ARG;
  *next = nullptr;
  if (!tree || !tree->root) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  const std::uintptr_t k = key_bits(key);
  const Node *candidate = nullptr;
  for (const Node *n = tree->root; n;) {
    const std::uintptr_t nk = key_bits(n->key);
    if (nk > k) {
      candidate = n;
      if (nk == k + 1) break;  // nothing lies between k and k + 1
      n = n->left;
    } else {
      n = n->right;
    }
  }
  if (candidate) {
    *next = candidate->key;
    return 0;
  }
  return KiBinaryTreeGetFirstNode(tree, next);
}

/* ---- inspection for tests --------------------------------------------------------------- */

namespace {

// Height of a subtree after checking its order, stored heights and balance; -1 when unsound.
KtInt32 check_subtree(const Node *n, std::uintptr_t low, std::uintptr_t high) {
  if (!n) return 0;
  const std::uintptr_t k = key_bits(n->key);
  if (k < low || k > high) return -1;
  const KtInt32 l = n->left ? check_subtree(n->left, low, k - 1) : 0;
  const KtInt32 r = n->right ? check_subtree(n->right, k + 1, high) : 0;
  if (l < 0 || r < 0 || l != n->left_height || r != n->right_height || l > r + 1 || r > l + 1) return -1;
  return (l > r ? l : r) + 1;
}

}  // namespace

KtInt32 ks_ss_binary_tree_check(KtBinaryTree tree, void **root) {
  if (root) *root = tree && tree->root ? tree->root->key : nullptr;
  if (!tree) return -1;
  return check_subtree(tree->root, 1, UINTPTR_MAX);
}
