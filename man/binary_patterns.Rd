\name{binary_patterns}
\alias{binary_patterns}
\alias{pattern_number}
\title{The table of all binary patterns, and the number of a pattern in it}
\description{
  \code{binary_patterns(k)} makes the pattern table of all \eqn{2^k} patterns
  over \eqn{k} binary attributes, in the order that \code{\link{icindex}}
  and its worked example use: attribute 1 changes fastest, so row \eqn{r}
  holds the binary digits of \eqn{r - 1}, lowest digit first.

  \code{pattern_number(x)} gives, for each row of a 0/1 matrix \code{x}, the
  number of that row in \code{binary_patterns(ncol(x))}. It turns a case
  held as its rearranged patterns (one pattern per position) into the row of
  pattern numbers that \code{icindex} takes as \code{order}.
}
\usage{
binary_patterns(k)
pattern_number(x)
}
\arguments{
  \item{k}{the number of attributes, a whole number in \eqn{0..26}.}
  \item{x}{a numeric or logical matrix of 0 and 1 (\code{FALSE} and
    \code{TRUE}) with one pattern per row and at most 30 columns.}
}
\value{
  \code{binary_patterns}: an integer matrix with \eqn{2^k} rows and \eqn{k}
  columns.

  \code{pattern_number}: an integer vector with one number in
  \eqn{1..2^{k}}{1..2^k} per row of \code{x}, named by \code{rownames(x)}:
  \eqn{1 + \sum_a x_a 2^{a-1}}{1 + sum(x[a] * 2^(a - 1))}.
}
\seealso{\code{\link{icindex}}}
\examples{
binary_patterns(2)  # rows (0,0), (1,0), (0,1), (1,1)

## Case 1 of the worked example, held as its rearranged patterns.
ranked <- rbind(c(1, 1), c(1, 0), c(0, 1), c(0, 0))
pattern_number(ranked)  # 4 2 3 1

score <- matrix(c(0.9, 0.7, 0.3, 0.1,
                  0.8, 0.2, 0.6, 0.1), nrow = 4)
icindex(rbind(case1 = pattern_number(ranked)), binary_patterns(2), score)  # 0
}
\keyword{utilities}
