\name{VELNO-package}
\alias{VELNO-package}
\alias{VELNO}
\docType{package}
\title{Discordance indexes of rearranged binary pattern tables}
\description{
  A case puts the \eqn{2^K} patterns over \eqn{K} attributes in an order: at
  each position \eqn{1..2^K} it places one pattern (a row of 0s and 1s, 1
  marking an attribute as present). A fixed score table gives a number for
  every position and attribute. The discordance index of the case counts the
  places where the case's rearranged patterns and the scores run against
  each other. \code{\link{icindex}} computes it for many cases at once, in
  compiled code, optionally on the workers of a cluster;
  \code{\link{binary_patterns}} and \code{\link{pattern_number}} prepare the
  tables.
}
\details{
  The index of a case is the sum of three counts, each over pairs of cells
  of the rearranged pattern table whose pattern values differ:
  \describe{
    \item{Attributes within a position.}{For each position and each pair of
      attributes whose values differ there, the pair counts when the
      attribute with the larger value does not get the strictly larger
      score. Equal scores count.}
    \item{Positions within an attribute.}{For each attribute and each pair of
      positions whose values of it differ, the pair counts when the position
      with the larger value does not get the strictly larger score. Equal
      scores count.}
    \item{Positions with different totals.}{For each pair of positions whose
      patterns have different totals (numbers of attributes present), and
      each attribute present in both patterns, the pair counts when the
      position with the larger total gets the strictly smaller score on that
      attribute. Equal scores do not count.}
  }
  So a tie in score is a discordance in the first two counts but not in the
  third. A pair whose score difference is not a number, because a score is
  \code{NA} or \code{NaN} or both scores are the same infinity, never counts
  in any of the three; any other infinite difference counts by its sign.

  Patterns need not be 0 and 1: the first two counts and the totals use the
  integer values, and the third count takes an attribute as present only
  where its value is 1. Their differences and row totals are formed in 64
  bits, so any values in R's integer range compare exactly.

  An index is an R integer. Up to \eqn{K = 14} every index fits: the largest
  possible, \eqn{K \binom{M}{2} + M \binom{K}{2}}{K * choose(M, 2) + M *
  choose(K, 2)} with \eqn{M = 2^K}, is 1,880,424,448 at \eqn{K = 14}. From
  \eqn{K = 15} an ordering that runs against the scores on more than about a
  quarter of its pairs passes the range (random orderings do); at
  \eqn{K = 16} more than 1 in 16 suffices, and beyond only orderings close to
  the scores keep an index. An index past the range is \code{NA}, with a
  warning; \code{\link{icindex}} has the table of the largest index for each
  \eqn{K}.

  The vignette, \code{vignette("getting-started", package = "VELNO")}, goes
  from a data frame of orderings to the indexes and their distribution, and
  shows the parallel engines.
}
\seealso{\code{\link{icindex}}, \code{\link{binary_patterns}}}
\examples{
## The worked example: case 1 agrees with the scores everywhere (index 0);
## case 2 reverses it: 2 pairs of attributes, 8 pairs of positions and 2
## pairs of positions with different totals run against the scores (12).
patterns <- binary_patterns(2)
score <- matrix(c(0.9, 0.7, 0.3, 0.1,
                  0.8, 0.2, 0.6, 0.1), nrow = 4)
icindex(rbind(case1 = c(4, 2, 3, 1), case2 = c(1, 3, 2, 4)), patterns, score)
}
\keyword{package}
