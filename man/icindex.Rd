\name{icindex}
\alias{icindex}
\title{Discordance index of each case}
\description{
  For each case (row of \code{order}) the table of patterns is rearranged so
  that position \eqn{j} holds pattern \code{order[i, j]}, and the pairs at
  which the rearranged patterns and \code{score} run against each other are
  counted three ways. The index of the case is the sum of the three counts.
}
\usage{
icindex(order, patterns, score)
}
\arguments{
  \item{order}{an integer matrix with one row per case and \eqn{2^K} columns:
    \code{order[i, j]} is the number (row of \code{patterns}) of the pattern
    that case \eqn{i} puts at position \eqn{j}, in \eqn{1..2^K}. A pattern
    may appear at several positions. Row names, if any, name the result.}
  \item{patterns}{an integer matrix with \eqn{2^K} rows and \eqn{K} columns
    (\eqn{K \le 30}), one row per pattern, usually of 0 (attribute absent)
    and 1 (present). Other whole numbers are allowed.}
  \item{score}{a numeric matrix of the same shape as \code{patterns}; row
    \eqn{j} belongs to position \eqn{j}. \code{NA}, \code{NaN} and infinite
    values are allowed (see Details).}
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
  counted.
}
\value{
  An integer vector with one index per case, named by \code{rownames(order)}.
  An index that passes the integer range is \code{NA}, with a warning; this
  can only happen for \eqn{K \ge 15}.
}
\examples{
## Patterns over K = 2 attributes; attribute 1 changes fastest.
patterns <- matrix(c(0, 1, 0, 1,
                     0, 0, 1, 1), nrow = 4)
score <- matrix(c(0.9, 0.7, 0.3, 0.1,
                  0.8, 0.2, 0.6, 0.1), nrow = 4)
order <- rbind(agree = c(4, 2, 3, 1),
               reverse = c(1, 3, 2, 4))
icindex(order, patterns, score)  # agree = 0, reverse = 12

## A tie within a position counts as a discordance.
score[3, ] <- 0.5
icindex(order["agree", , drop = FALSE], patterns, score)  # 1
}
