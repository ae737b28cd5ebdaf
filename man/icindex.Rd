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
    Double matrices of whole numbers are accepted; a single case is a
    one-row matrix (\code{matrix(x, nrow = 1)} or \code{rbind(x)}).
    \code{\link{pattern_number}} turns cases held as rearranged 0/1 patterns
    into such rows.}
  \item{patterns}{an integer matrix with \eqn{2^K} rows and \eqn{K} columns
    (\eqn{K \le 26}, the largest table that compiled code can be handed),
    one row per pattern, usually of 0 (attribute absent) and 1 (present);
    \code{\link{binary_patterns}(K)} makes the table of all binary patterns.
    Other whole numbers are allowed.}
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
\value{
  An integer vector with one index per case, named by \code{rownames(order)}.
  An index that passes the integer range is \code{NA}, with a warning; this
  can only happen for \eqn{K \ge 14}.

  Arguments that do not fit stop with an error that names the argument and
  says what was expected.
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
