"""A small, independent implementation of the standard rules of chess, used
to judge ChessEngine's move lists and verdicts in positions reached by play.

Boards are 8 lists of 8 ints as ChessEngine exchanges them: row 0 is rank 8,
White's ids are positive and its pawns move toward row 0. Moves are texts
such as e2e4, promotions with their piece letter (e7e8q), castlings as the
king's two-square step (e1g1).
"""

KING, QUEEN, ROOK, BISHOP, KNIGHT, PAWN = 1, 2, 3, 4, 5, 6
KNIGHT_JUMPS = [(1, 2), (2, 1), (-1, 2), (-2, 1), (1, -2), (2, -1), (-1, -2), (-2, -1)]
NEIGHBOURS = [(dr, dc) for dr in (-1, 0, 1) for dc in (-1, 0, 1) if dr or dc]
STRAIGHT = [(1, 0), (-1, 0), (0, 1), (0, -1)]
DIAGONAL = [(1, 1), (1, -1), (-1, 1), (-1, -1)]


def on_board(r, c):
    return 0 <= r < 8 and 0 <= c < 8


def name(r, c):
    return "abcdefgh"[c] + str(8 - r)


def attacked(board, r, c, by_white):
    """Whether the side `by_white` attacks square (r, c)."""
    s = 1 if by_white else -1
    pawn_row = r + 1 if by_white else r - 1
    for dc in (-1, 1):
        if on_board(pawn_row, c + dc) and board[pawn_row][c + dc] == PAWN * s:
            return True
    for dr, dc in KNIGHT_JUMPS:
        if on_board(r + dr, c + dc) and board[r + dr][c + dc] == KNIGHT * s:
            return True
    for dr, dc in NEIGHBOURS:
        if on_board(r + dr, c + dc) and board[r + dr][c + dc] == KING * s:
            return True
    for directions, sliders in ((STRAIGHT, (ROOK, QUEEN)), (DIAGONAL, (BISHOP, QUEEN))):
        for dr, dc in directions:
            rr, cc = r + dr, c + dc
            while on_board(rr, cc) and board[rr][cc] == 0:
                rr, cc = rr + dr, cc + dc
            if on_board(rr, cc) and board[rr][cc] * s in sliders:
                return True
    return False


def king_square(board, white):
    king = KING if white else -KING
    for r in range(8):
        for c in range(8):
            if board[r][c] == king:
                return r, c
    raise ValueError("no king")


def in_check(board, white):
    r, c = king_square(board, white)
    return attacked(board, r, c, not white)


class Position:
    """Board, side to move, castling rights (K, Q, k, q) and the square a
    pawn skipped on the last move, if any."""

    def __init__(self, board, white, rights, en_passant=None):
        self.board = [list(row) for row in board]
        self.white = white
        self.rights = dict(rights)
        self.en_passant = en_passant

    def pseudo_moves(self):
        b, s = self.board, 1 if self.white else -1
        moves = []  # (from, to, promotion letter or "", is en passant)
        for r in range(8):
            for c in range(8):
                piece = b[r][c] * s
                if piece <= 0:
                    continue
                if piece == PAWN:
                    step = -1 if self.white else 1
                    last = 0 if self.white else 7
                    start = 6 if self.white else 1
                    targets = []
                    if on_board(r + step, c) and b[r + step][c] == 0:
                        targets.append((r + step, c))
                        if r == start and b[r + 2 * step][c] == 0:
                            targets.append((r + 2 * step, c))
                    for dc in (-1, 1):
                        rr, cc = r + step, c + dc
                        if on_board(rr, cc) and b[rr][cc] * s < 0:
                            targets.append((rr, cc))
                        if (rr, cc) == self.en_passant:
                            moves.append(((r, c), (rr, cc), "", True))
                    for t in targets:
                        if t[0] == last:
                            moves.extend(((r, c), t, p, False) for p in "qrbn")
                        else:
                            moves.append(((r, c), t, "", False))
                elif piece in (KNIGHT, KING):
                    for dr, dc in KNIGHT_JUMPS if piece == KNIGHT else NEIGHBOURS:
                        rr, cc = r + dr, c + dc
                        if on_board(rr, cc) and b[rr][cc] * s <= 0:
                            moves.append(((r, c), (rr, cc), "", False))
                else:
                    directions = {ROOK: STRAIGHT, BISHOP: DIAGONAL, QUEEN: STRAIGHT + DIAGONAL}
                    for dr, dc in directions[piece]:
                        rr, cc = r + dr, c + dc
                        while on_board(rr, cc) and b[rr][cc] * s <= 0:
                            moves.append(((r, c), (rr, cc), "", False))
                            if b[rr][cc] != 0:
                                break
                            rr, cc = rr + dr, cc + dc
        return moves

    def castlings(self):
        b, row = self.board, 7 if self.white else 0
        k, q = ("K", "Q") if self.white else ("k", "q")
        s = 1 if self.white else -1
        found = []
        if b[row][4] != KING * s or attacked(b, row, 4, not self.white):
            return found
        if (self.rights[k] and b[row][7] == ROOK * s and b[row][5] == b[row][6] == 0
                and not attacked(b, row, 5, not self.white)
                and not attacked(b, row, 6, not self.white)):
            found.append(((row, 4), (row, 6)))
        if (self.rights[q] and b[row][0] == ROOK * s and b[row][1] == b[row][2] == b[row][3] == 0
                and not attacked(b, row, 3, not self.white)
                and not attacked(b, row, 2, not self.white)):
            found.append(((row, 4), (row, 2)))
        return found

    def legal(self):
        """Legal moves as (text, kind) with kind "normal", "promotion",
        "en passant" or "castle"."""
        result = []
        for frm, to, promotion, en_passant in self.pseudo_moves():
            after = self.after(frm, to, promotion or "q", en_passant)
            if not in_check(after.board, self.white):
                kind = "en passant" if en_passant else "promotion" if promotion else "normal"
                result.append((name(*frm) + name(*to) + promotion, kind))
        for frm, to in self.castlings():
            result.append((name(*frm) + name(*to), "castle"))
        return result

    def after(self, frm, to, promotion="q", en_passant=False, castle=False):
        """The position after a move; castle moves the rook as well."""
        b = [list(row) for row in self.board]
        s = 1 if self.white else -1
        piece = b[frm[0]][frm[1]]
        b[frm[0]][frm[1]] = 0
        if en_passant:
            b[frm[0]][to[1]] = 0
        if abs(piece) == PAWN and to[0] in (0, 7):
            piece = s * {"q": QUEEN, "r": ROOK, "b": BISHOP, "n": KNIGHT}[promotion]
        b[to[0]][to[1]] = piece
        if castle:
            rook_from, rook_to = (7, 5) if to[1] == 6 else (0, 3)
            b[to[0]][rook_to] = b[to[0]][rook_from]
            b[to[0]][rook_from] = 0
        rights = dict(self.rights)
        for square, right in (((7, 7), "K"), ((7, 0), "Q"), ((0, 7), "k"), ((0, 0), "q")):
            if frm == square or to == square:
                rights[right] = False
        if piece == KING:
            rights["K"] = rights["Q"] = False
        if piece == -KING:
            rights["k"] = rights["q"] = False
        skipped = None
        if abs(piece) == PAWN and abs(to[0] - frm[0]) == 2:
            skipped = ((frm[0] + to[0]) // 2, frm[1])
        return Position(b, not self.white, rights, skipped)
