\name{icindex}
\alias{icindex}
\title{Discordance index of each case}
\description{
  For each case (row of \code{order}) the table of patterns is rearranged so
  that position \eqn{j} holds pattern \code{order[i, j]}, and the pairs at
  which the rearranged patterns and \code{score} run against each other are
  counted three ways. The index of the case is the sum of the three counts.
  Many cases can be split into chunks computed on the workers of a cluster or
  on local cores.
}
\usage{
icindex(order, patterns, score, cl = NULL, cores = 1L, chunks = NULL,
        progress = interactive())
}
\arguments{
  \item{order}{an integer matrix with one row per case and \eqn{2^K} columns:
    \code{order[i, j]} is the number (row of \code{patterns}) of the pattern
    that case \eqn{i} puts at position \eqn{j}, in \eqn{1..2^K}. A pattern
    may appear at several positions. Row names, if any, name the result.
    An integer matrix is handed to the compiled routine as it is, with no
    copy. A double matrix of whole numbers is converted to integer once. A
    data frame of numeric columns (or any object that \code{as.matrix()}
    turns into a numeric matrix) is taken as that matrix, and its row names,
    unless they are the automatic \code{1..n}, name the result. A single
    case is a one-row matrix (\code{matrix(x, nrow = 1)} or
    \code{rbind(x)}). \code{\link{pattern_number}} turns cases held as
    rearranged 0/1 patterns into such rows.}
  \item{patterns}{an integer matrix with \eqn{2^K} rows and \eqn{K} columns
    (\eqn{K \le 26}, the largest table that compiled code can be handed),
    one row per pattern, usually of 0 (attribute absent) and 1 (present);
    \code{\link{binary_patterns}(K)} makes the table of all binary patterns.
    Other whole numbers in the integer range are allowed (see
    \sQuote{The integer range}). A double matrix is converted once.}
  \item{score}{a numeric matrix of the same shape as \code{patterns}; row
    \eqn{j} belongs to position \eqn{j}. \code{NA}, \code{NaN} and infinite
    values are allowed (see Details).}
  \item{cl}{\code{NULL}, or a cluster made by
    \code{parallel::\link[parallel]{makeCluster}} (socket clusters, also
    across machines, or forked ones on Unix). Its workers need the package
    installed but not on their library path: the caller's library paths are
    sent with each chunk, set on the worker while the chunk is computed and
    restored afterwards. The cluster is left running.}
  \item{cores}{the number of local processes to compute on when \code{cl} is
    \code{NULL}: with more than 1, a cluster of that many workers is started
    for the call (forked on Unix, socket workers on Windows) and stopped
    afterwards.}
  \item{chunks}{the number of chunks of consecutive cases, each computed with
    one call of the compiled routine; at most the number of cases.
    \code{NULL} means one chunk on a single process and four per worker
    otherwise. Where a chunk's part of \code{order} would have more than
    \eqn{2^{31} - 1}{2^31 - 1} entries, the most that compiled code can be
    handed, more chunks are used. More chunks give a finer progress bar at the cost of one
    message per chunk to the workers.}
  \item{progress}{\code{TRUE} to show a text progress bar on standard error
    while the chunks are computed (see Details), \code{FALSE} for none.}
}
\details{
  With \eqn{R} the rearranged pattern table and \eqn{S} the score table, the
  three counts are
  \itemize{
    \item pairs of attributes \eqn{l < m} within a position \eqn{j} with
      \eqn{R_{jl} \ne R_{jm}} and
      \eqn{(S_{jl} - S_{jm})(R_{jl} - R_{jm}) \le 0};
    \item pairs of positions \eqn{p < q} within an attribute \eqn{k} with
      \eqn{R_{pk} \ne R_{qk}} and
      \eqn{(S_{pk} - S_{qk})(R_{pk} - R_{qk}) \le 0};
    \item pairs of positions \eqn{p < q} whose row totals differ,
      \eqn{T_p \ne T_q}, and attributes \eqn{k} with
      \eqn{R_{pk} = R_{qk} = 1} and \eqn{(S_{pk} - S_{qk})(T_p - T_q) < 0}.
  }
  A tie in score is a discordance in the first two counts but not in the
  third. A pair whose score difference is \code{NaN} (an \code{NA} or
  \code{NaN} score, or two infinite scores of the same sign) is never
  counted. See \link{VELNO-package} for the counts in words.

  The work per case grows with the size of the table,
  \eqn{2^K \cdot K}{2^K * K}, so for many thousands of cases or a large
  \eqn{K} give \code{cl} or \code{cores}: the cases are split into
  \code{chunks} runs of consecutive rows, the pattern and score tables are
  sent with each chunk, and the workers compute one chunk each at a time.
  The result is the same as that of a single call, in the order of the cases.

  The progress bar (\code{utils::\link[utils]{txtProgressBar}}) moves when a
  round of chunks (one per worker) is done; it is never drawn from inside
  the compiled routine, and a call computed in one chunk draws none.
}
\section{The integer range}{
  An index is an R integer, at most \eqn{2^{31} - 1}{2^31 - 1} =
  2,147,483,647. For each pair of positions and attribute at most one of
  the two counts over pairs of positions adds 1, so the largest index
  possible is \eqn{K \binom{M}{2} + M \binom{K}{2}}{K * choose(M, 2) + M *
  choose(K, 2)} with \eqn{M = 2^K}, reached by pattern values that differ
  everywhere and a tied score:
  \tabular{rrl}{
    \eqn{K} \tab largest index \tab \cr
    12 \tab 100,909,056 \tab \cr
    13 \tab 436,793,344 \tab \cr
    14 \tab 1,880,424,448 \tab the last \eqn{K} at which every index fits \cr
    15 \tab 8,056,258,560 \tab 3.8 times the integer range \cr
    16 \tab 34,367,078,400 \tab 16 times \cr
    18 \tab 618,513,039,360 \tab 288 times \cr
    20 \tab 10,995,305,021,440 \tab 5120 times
  }
  So up to \eqn{K = 14} no ordering passes the range. From \eqn{K = 15} an
  ordering passes it when it runs against the scores on more than
  \eqn{(2^{31} - 1) / (K \binom{M}{2})}{(2^31 - 1) / (K * choose(M, 2))} of
  the pairs of positions within an attribute, roughly: about a quarter at
  \eqn{K = 15} (random orderings of 0/1 patterns pass it), 1 in 16 at
  \eqn{K = 16}, 1 in 68 at \eqn{K = 17} and 1 in 5120 at \eqn{K = 20}, so
  that beyond \eqn{K = 16} only orderings close to the scores keep an
  index. An index past the range is \code{NA}, and a warning says how many
  cases passed it.

  The pattern values themselves may use the whole integer range: their
  differences and row totals, which can leave it (for example
  \code{.Machine$integer.max} and \code{-1} in one row), are formed and
  compared exactly, in 64 bits.
}
\value{
  An integer vector with one index per case, named by \code{rownames(order)}.
  An index that passes the integer range (possible from \eqn{K = 15} on, see
  \sQuote{The integer range}) is \code{NA}, with a warning that says for how
  many cases.

  Arguments that do not fit stop with an error that names the argument and
  says what was expected; for an entry that is \code{NA}, not a whole number
  or out of range it names the first such entry, as \code{order[i, j]}.
  When the compiled routine cannot obtain its working memory (about three
  times the \eqn{4 K 2^K}{4 * K * 2^K} bytes of the rearranged pattern
  table), the call stops with an error of its own.
}
\seealso{
  \code{\link{binary_patterns}}, \code{\link{pattern_number}},
  \link{VELNO-package}.
}
\examples{
## Patterns over K = 2 attributes; attribute 1 changes fastest.
patterns <- binary_patterns(2)
score <- matrix(c(0.9, 0.7, 0.3, 0.1,
                  0.8, 0.2, 0.6, 0.1), nrow = 4)
order <- rbind(agree = c(4, 2, 3, 1),
               reverse = c(1, 3, 2, 4))
icindex(order, patterns, score)  # agree = 0, reverse = 12

## A tie within a position counts as a discordance.
tied <- score
tied[3, ] <- 0.5
icindex(order["agree", , drop = FALSE], patterns, tied)  # 1

## Many cases on a cluster of two workers, with a progress bar.
\donttest{
cases <- order[rep(1:2, 50), ]
cl <- parallel::makeCluster(2)
index <- icindex(cases, patterns, score, cl = cl, progress = TRUE)
parallel::stopCluster(cl)
table(index)
}
}
\keyword{multivariate}
